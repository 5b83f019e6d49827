#pragma once

#include "runtimes/ggml/MappedFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mb::llm {

enum class TensorType { bf16, f16, f32, u32, i32, other };

// One tensor as the file stores it; data points into the mapping (possibly unaligned).
struct SafeTensor {
    std::string name;
    std::string file;  // the shard's file name, for error messages
    std::string dtype;
    TensorType type = TensorType::other;
    std::vector<int64_t> shape;
    const uint8_t* data = nullptr;
    int64_t bytes = 0;

    int64_t elements() const;
};

// A memory-mapped safetensors file whose header has been checked: its length, every
// tensor's offsets against the file's size and its byte count against dtype and shape.
// Errors are LlmError naming the file.
class SafetensorsFile {
public:
    // `displayName` is how errors name the file (its name inside the snapshot).
    SafetensorsFile(const std::string& path, const std::string& displayName);

    const std::map<std::string, SafeTensor>& tensors() const { return tensors_; }
    const std::string& name() const { return name_; }
    const ggml::MappedFile& mapping() const { return *file_; }

private:
    [[noreturn]] void fail(const std::string& problem) const;

    std::string name_;
    std::unique_ptr<ggml::MappedFile> file_;
    std::map<std::string, SafeTensor> tensors_;
};

}  // namespace mb::llm
