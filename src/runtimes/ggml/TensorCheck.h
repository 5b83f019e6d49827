#pragma once

#include "runtimes/ggml/GgufFile.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace mb::ggml {

// The tensor of that name when it has exactly these extents (fastest first) and one of these
// types; otherwise fails through the file, naming the tensor, its shape or type and what
// was expected.
const GgmlTensor& expectTensor(const GgufFile& file, const std::string& name, std::initializer_list<int64_t> ne,
                               std::initializer_list<GgmlType> types);

// Checks of metadata values against what a runtime can compute; each failure goes through
// the file, naming the key, its value and what was expected.
class MetadataCheck {
public:
    explicit MetadataCheck(const GgufFile& file) : f_(file) {}

    void require(bool ok, const std::string& problem) const;
    // A text that must equal `expected`.
    void text(const std::string& key, const std::string& expected) const;
    // A whole number in [lo, hi].
    int count(const std::string& key, int64_t lo, int64_t hi) const;
    void exactly(const std::string& key, int64_t expected) const;
    void flag(const std::string& key, bool expected) const;
    // A real within 1e-6 of `expected`.
    void real(const std::string& key, double expected) const;
    // A real in [lo, hi].
    float realIn(const std::string& key, double lo, double hi) const;

private:
    const GgufFile& f_;
};

// "[a, b, c]" for the first nDims extents.
std::string shapeText(const std::array<int64_t, 4>& ne, int nDims);

}  // namespace mb::ggml
