#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/MappedFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mb::ggml {

// Value types of GGUF key/value records, numbered as the files store them.
enum class GgufValueType : uint32_t {
    uint8 = 0,
    int8 = 1,
    uint16 = 2,
    int16 = 3,
    uint32 = 4,
    int32 = 5,
    float32 = 6,
    boolean = 7,
    string = 8,
    array = 9,
    uint64 = 10,
    int64 = 11,
    float64 = 12,
};

std::string ggufValueTypeName(GgufValueType type);

// One metadata value. Integers of every width land in `integer` (u64 values above the
// int64 range are refused at read time), floats in `real`; arrays keep their element
// type and the elements in the matching vector.
struct GgufValue {
    GgufValueType type = GgufValueType::uint32;
    GgufValueType elementType = GgufValueType::uint32;  // arrays only
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<int64_t> integers;
    std::vector<double> reals;
    std::vector<std::string> texts;
};

// A GGUF file (version 2 or 3), memory-mapped: header, typed metadata, tensor table and the
// aligned data section. Opening validates every count, length, offset and extent against
// the file size; any fault is a GgmlError naming the file and the problem. Immutable
// once open; any thread may read it.
class GgufFile {
public:
    explicit GgufFile(const std::string& path);

    const std::string& path() const { return file_->path(); }
    int64_t fileSize() const { return file_->size(); }
    uint32_t version() const { return version_; }
    int64_t alignment() const { return alignment_; }
    int64_t dataStart() const { return dataStart_; }
    const std::map<std::string, GgufValue>& metadata() const { return metadata_; }
    const std::map<std::string, GgmlTensor>& tensors() const { return tensors_; }

    bool has(const std::string& key) const { return metadata_.count(key) != 0; }
    // Typed look-ups; a missing key or a value of another type fails naming the key.
    // Integers accept any integer type; reals accept float32 and float64.
    std::string string(const std::string& key) const;
    int64_t integer(const std::string& key) const;
    double real(const std::string& key) const;
    bool boolean(const std::string& key) const;
    const std::vector<int64_t>& integerArray(const std::string& key) const;
    const std::vector<std::string>& stringArray(const std::string& key) const;

    // The tensor of that name; fails naming it when absent.
    const GgmlTensor& tensor(const std::string& name) const;

    [[noreturn]] void fail(const std::string& problem) const;

private:
    const GgufValue& value(const std::string& key) const;

    std::shared_ptr<MappedFile> file_;
    uint32_t version_ = 0;
    int64_t alignment_ = 32;
    int64_t dataStart_ = 0;
    std::map<std::string, GgufValue> metadata_;
    std::map<std::string, GgmlTensor> tensors_;
};

}  // namespace mb::ggml
