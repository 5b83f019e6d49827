#pragma once

#include "runtimes/ggml/GgufFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mb::ggml {

// Metadata values for writing.
GgufValue ggufU32(int64_t v);
GgufValue ggufI32(int64_t v);
GgufValue ggufF32(double v);
GgufValue ggufBool(bool v);
GgufValue ggufString(std::string v);

using GgufMetadata = std::vector<std::pair<std::string, GgufValue>>;

// One tensor to write: extents fastest-varying first, stored as `type` (f32, f16 or q8_0).
struct GgufTensorSpec {
    std::string name;
    GgmlType type = GgmlType::f32;
    std::vector<int64_t> ne;
    int64_t elements() const;
};

// Writes a GGUF v3 file with 32-byte alignment, or that of a general.alignment key: the key/values in order, then the tensors in
// order, each filled by fill(index, values) (values already sized to the tensor) and encoded
// to its type (q8_0: a half scale max|x|/127 per 32 values, rounded half away from zero).
// One tensor's values are in memory at a time. Throws GgmlError naming the file.
void writeGguf(const std::string& path, const GgufMetadata& metadata, const std::vector<GgufTensorSpec>& tensors,
               const std::function<void(size_t index, std::vector<float>& values)>& fill);

// Slaney-scale mel filters with area normalisation, [mel][bin] with fft/2 + 1 bins.
std::vector<float> slaneyMelFilterbank(int mels, int fft, int rate);

// A small reproducible generator for random test models.
class UniformRandom {
public:
    explicit UniformRandom(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t bits() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    // Uniform in [-1, 1).
    float next() { return float(int64_t(bits() >> 11) * (2.0 / 9007199254740992.0) - 1.0); }

private:
    uint64_t s_;
};

}  // namespace mb::ggml
