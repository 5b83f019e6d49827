#include "runtimes/ggml/TensorCheck.h"

#include <algorithm>
#include <cmath>

namespace mb::ggml {

std::string shapeText(const std::array<int64_t, 4>& ne, int nDims) {
    std::string s = "[";
    for (int i = 0; i < nDims; ++i) s += (i ? ", " : "") + std::to_string(ne[size_t(i)]);
    return s + "]";
}

const GgmlTensor& expectTensor(const GgufFile& file, const std::string& name, std::initializer_list<int64_t> ne,
                               std::initializer_list<GgmlType> types) {
    const GgmlTensor& t = file.tensor(name);
    std::array<int64_t, 4> want{1, 1, 1, 1};
    size_t i = 0;
    for (int64_t e : ne) want[i++] = e;
    if (t.ne != want || t.nDims > int(ne.size())) {
        file.fail("tensor '" + name + "' has the shape " + shapeText(t.ne, t.nDims) + ", expected " +
                  shapeText(want, int(ne.size())));
    }
    if (std::find(types.begin(), types.end(), t.type) == types.end())
        file.fail("tensor '" + name + "' has the unsupported type " + ggmlTypeName(t.type));
    return t;
}

void MetadataCheck::require(bool ok, const std::string& problem) const {
    if (!ok) f_.fail(problem);
}

void MetadataCheck::text(const std::string& key, const std::string& expected) const {
    const std::string v = f_.string(key);
    require(v == expected, key + " is '" + v + "'; this runtime supports only '" + expected + "'");
}

int MetadataCheck::count(const std::string& key, int64_t lo, int64_t hi) const {
    const int64_t v = f_.integer(key);
    require(v >= lo && v <= hi, key + " is " + std::to_string(v) + ", expected " + std::to_string(lo) + " to " +
                                    std::to_string(hi));
    return int(v);
}

void MetadataCheck::exactly(const std::string& key, int64_t expected) const {
    const int64_t v = f_.integer(key);
    require(v == expected, key + " is " + std::to_string(v) + "; this runtime supports only " + std::to_string(expected));
}

void MetadataCheck::flag(const std::string& key, bool expected) const {
    const bool v = f_.boolean(key);
    require(v == expected, key + " is " + (v ? "true" : "false") + "; this runtime supports only " +
                               (expected ? "true" : "false"));
}

void MetadataCheck::real(const std::string& key, double expected) const {
    const double v = f_.real(key);
    require(std::fabs(v - expected) < 1e-6, key + " is " + std::to_string(v) + "; this runtime supports only " +
                                                std::to_string(expected));
}

float MetadataCheck::realIn(const std::string& key, double lo, double hi) const {
    const double v = f_.real(key);
    require(v >= lo && v <= hi, key + " is " + std::to_string(v) + ", expected " + std::to_string(lo) + " to " +
                                    std::to_string(hi));
    return float(v);
}

}  // namespace mb::ggml
