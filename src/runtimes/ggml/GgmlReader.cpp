#include "runtimes/ggml/GgmlReader.h"

#include "runtimes/ggml/GgmlError.h"

#include <cstring>
#include <limits>

namespace mb::ggml {

void GgmlReader::fail(const std::string& problem) const {
    throw GgmlError(path_ + ": " + problem);
}

const uint8_t* GgmlReader::readBytes(int64_t n, std::string_view what) {
    if (n < 0 || n > size_ - offset_) {
        fail("the file ends inside " + std::string(what) + " (needs " + std::to_string(n) +
             " bytes at offset " + std::to_string(offset_) + ", file has " + std::to_string(size_) + ")");
    }
    const uint8_t* p = data_ + offset_;
    offset_ += n;
    return p;
}

int32_t GgmlReader::readInt32(std::string_view what) {
    int32_t v;
    std::memcpy(&v, readBytes(4, what), 4);
    return v;
}

float GgmlReader::readFloat32(std::string_view what) {
    float v;
    std::memcpy(&v, readBytes(4, what), 4);
    return v;
}

int64_t GgmlReader::readCount(std::string_view what, int64_t limit) {
    const int32_t v = readInt32(what);
    if (v < 0 || v > limit) {
        fail(std::string(what) + " is " + std::to_string(v) + ", expected 0 to " + std::to_string(limit));
    }
    return v;
}

std::map<std::string, GgmlTensor> GgmlReader::readTensors() {
    std::map<std::string, GgmlTensor> tensors;
    while (!atEnd()) {
        GgmlTensor t;
        const int32_t nDims = readInt32("a tensor header");
        if (nDims < 1 || nDims > 4) {
            fail("tensor #" + std::to_string(tensors.size()) + " has " + std::to_string(nDims) +
                 " dimensions (1 to 4 allowed)");
        }
        const int64_t nameLength = readCount("a tensor name length", 4096);
        const int32_t typeId = readInt32("a tensor type");
        int64_t elements = 1;
        for (int i = 0; i < nDims; ++i) {
            const int32_t e = readInt32("tensor extents");
            if (e < 1) fail("tensor #" + std::to_string(tensors.size()) + " has an extent of " + std::to_string(e));
            t.ne[size_t(i)] = e;
            if (elements > std::numeric_limits<int64_t>::max() / e) fail("tensor extents overflow");
            elements *= e;
        }
        t.nDims = nDims;
        const uint8_t* name = readBytes(nameLength, "a tensor name");
        t.name.assign(reinterpret_cast<const char*>(name), size_t(nameLength));
        const auto type = ggmlTypeFromId(typeId);
        if (!type) fail("tensor '" + t.name + "' has the unknown type " + std::to_string(typeId));
        t.type = *type;
        const auto rowBytes = ggmlRowBytes(t.type, t.ne[0]);
        if (!rowBytes) {
            fail("tensor '" + t.name + "' has rows of " + std::to_string(t.ne[0]) + " values, not a whole number of " +
                 ggmlTypeName(t.type) + " blocks");
        }
        const int64_t rows = elements / t.ne[0];
        if (*rowBytes != 0 && rows > std::numeric_limits<int64_t>::max() / *rowBytes) fail("tensor '" + t.name + "' is too large");
        t.bytes = rows * *rowBytes;
        t.data = readBytes(t.bytes, "the data of tensor '" + t.name + "'");
        if (tensors.count(t.name)) fail("tensor '" + t.name + "' appears twice");
        tensors.emplace(t.name, std::move(t));
    }
    return tensors;
}

}  // namespace mb::ggml
