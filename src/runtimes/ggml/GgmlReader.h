#pragma once

#include "runtimes/ggml/GgmlType.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace mb::ggml {

// One tensor as stored: extents fastest-varying first, data inside the mapping.
struct GgmlTensor {
    std::string name;
    GgmlType type = GgmlType::f32;
    int nDims = 0;
    std::array<int64_t, 4> ne{1, 1, 1, 1};
    const uint8_t* data = nullptr;
    int64_t bytes = 0;

    int64_t elements() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
    int64_t rows() const { return ne[1] * ne[2] * ne[3]; }
    int64_t rowBytes() const { return *ggmlRowBytes(type, ne[0]); }
    const uint8_t* row(int64_t r) const { return data + r * rowBytes(); }
};

// Bounds-checked little-endian reads over a mapped file; every failure is a GgmlError
// that names the file, what was being read and where.
class GgmlReader {
public:
    GgmlReader(std::string path, const uint8_t* data, int64_t size)
        : path_(std::move(path)), data_(data), size_(size) {}

    int32_t readInt32(std::string_view what);
    float readFloat32(std::string_view what);
    // A count that must lie in [0, limit].
    int64_t readCount(std::string_view what, int64_t limit);
    // A pointer to n bytes inside the file, consumed.
    const uint8_t* readBytes(int64_t n, std::string_view what);

    int64_t offset() const { return offset_; }
    bool atEnd() const { return offset_ == size_; }
    const std::string& path() const { return path_; }

    // Reads tensor records to the end of the file (n_dims, name length, type,
    // extents, name, data), rejecting duplicates, bad extents and unknown types.
    std::map<std::string, GgmlTensor> readTensors();

    [[noreturn]] void fail(const std::string& problem) const;

private:
    std::string path_;
    const uint8_t* data_;
    int64_t size_;
    int64_t offset_ = 0;
};

}  // namespace mb::ggml
