#include "runtimes/ggml/GgufFile.h"

#include "runtimes/ggml/GgmlError.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace mb::ggml {

namespace {

constexpr int64_t kMaxDims = 4;
// Far more than any file of our models holds (a speech model has about a thousand tensors
// and a few dozen keys; the largest vocabulary has a quarter of a million entries in each of
// a few arrays); each bounds what a damaged or hostile header can make us allocate.
constexpr int64_t kMaxTensors = 16384;
constexpr int64_t kMaxKeys = 4096;
constexpr int64_t kMaxArrayElements = int64_t(1) << 22;

// What a read is of, for its error message only: a text, or a function that makes the text
// when a read fails. Every element of an array is named after its key, which may be long:
// made for each element, the name would cost the key's length times the element count.
template <typename What>
std::string describe(const What& what) {
    if constexpr (std::is_invocable_v<const What&>) return what();
    else return std::string(what);
}

template <typename What>
const uint8_t* readBytes(GgmlReader& r, int64_t fileSize, int64_t n, const What& what) {
    if (n > fileSize - r.offset()) r.readBytes(n, describe(what));  // fails, naming it
    return r.readBytes(n, {});
}

template <typename T, typename What>
T readScalar(GgmlReader& r, int64_t fileSize, const What& what) {
    T v;
    std::memcpy(&v, readBytes(r, fileSize, sizeof(T), what), sizeof(T));
    return v;
}

// A u64 count that must fit what is left of the file at `minBytes` bytes per item, and `limit`.
template <typename What>
int64_t readBoundedCount(GgmlReader& r, int64_t fileSize, int64_t minBytes, const What& what,
                         int64_t limit = std::numeric_limits<int64_t>::max()) {
    const uint64_t v = readScalar<uint64_t>(r, fileSize, what);
    const uint64_t room = uint64_t(fileSize - r.offset()) / uint64_t(minBytes);
    if (v > room) {
        r.fail(describe(what) + " is " + std::to_string(v) + ", more than the " + std::to_string(fileSize - r.offset()) +
               " remaining bytes can hold");
    }
    if (v > uint64_t(limit)) {
        r.fail(describe(what) + " is " + std::to_string(v) + ", more than the " + std::to_string(limit) + " allowed");
    }
    return int64_t(v);
}

template <typename What>
std::string readString(GgmlReader& r, int64_t fileSize, const What& what) {
    const int64_t n = readBoundedCount(r, fileSize, 1, [&what] { return "the length of " + describe(what); });
    const uint8_t* p = readBytes(r, fileSize, n, what);
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

int64_t scalarBytes(GgufValueType t) {
    switch (t) {
    case GgufValueType::uint8:
    case GgufValueType::int8:
    case GgufValueType::boolean: return 1;
    case GgufValueType::uint16:
    case GgufValueType::int16: return 2;
    case GgufValueType::uint32:
    case GgufValueType::int32:
    case GgufValueType::float32: return 4;
    case GgufValueType::uint64:
    case GgufValueType::int64:
    case GgufValueType::float64:
    case GgufValueType::string: return 8;  // a string is at least its length field
    case GgufValueType::array: return 12;
    }
    return 1;
}

bool isInteger(GgufValueType t) {
    switch (t) {
    case GgufValueType::uint8:
    case GgufValueType::int8:
    case GgufValueType::uint16:
    case GgufValueType::int16:
    case GgufValueType::uint32:
    case GgufValueType::int32:
    case GgufValueType::uint64:
    case GgufValueType::int64: return true;
    default: return false;
    }
}

// Reads one scalar of type t into the value's integer, real or text.
void readScalarValue(GgmlReader& r, int64_t fileSize, GgufValueType t, const std::string& key, GgufValue& out) {
    const auto what = [&key] { return "the value of '" + key + "'"; };
    switch (t) {
    case GgufValueType::uint8: out.integer = readScalar<uint8_t>(r, fileSize, what); break;
    case GgufValueType::int8: out.integer = readScalar<int8_t>(r, fileSize, what); break;
    case GgufValueType::uint16: out.integer = readScalar<uint16_t>(r, fileSize, what); break;
    case GgufValueType::int16: out.integer = readScalar<int16_t>(r, fileSize, what); break;
    case GgufValueType::uint32: out.integer = readScalar<uint32_t>(r, fileSize, what); break;
    case GgufValueType::int32: out.integer = readScalar<int32_t>(r, fileSize, what); break;
    case GgufValueType::uint64: {
        const uint64_t v = readScalar<uint64_t>(r, fileSize, what);
        if (v > uint64_t(std::numeric_limits<int64_t>::max())) r.fail(what() + " is too large");
        out.integer = int64_t(v);
        break;
    }
    case GgufValueType::int64: out.integer = readScalar<int64_t>(r, fileSize, what); break;
    case GgufValueType::float32: out.real = readScalar<float>(r, fileSize, what); break;
    case GgufValueType::float64: out.real = readScalar<double>(r, fileSize, what); break;
    case GgufValueType::boolean: {
        const uint8_t b = readScalar<uint8_t>(r, fileSize, what);
        if (b > 1) r.fail(what() + " is a boolean of " + std::to_string(b) + ", not 0 or 1");
        out.integer = b;
        break;
    }
    case GgufValueType::string: out.text = readString(r, fileSize, what); break;
    case GgufValueType::array: r.fail(what() + " nests an array in an array");
    }
}

template <typename What>
GgufValueType readValueType(GgmlReader& r, int64_t fileSize, const What& what) {
    const uint32_t t = readScalar<uint32_t>(r, fileSize, what);
    if (t > uint32_t(GgufValueType::float64)) r.fail(describe(what) + " is the unknown value type " + std::to_string(t));
    return GgufValueType(t);
}

}  // namespace

std::string ggufValueTypeName(GgufValueType type) {
    static const char* const names[] = {"uint8", "int8",   "uint16", "int16", "uint32", "int32", "float32",
                                        "bool",  "string", "array",  "uint64", "int64", "float64"};
    const auto i = uint32_t(type);
    return i < 13 ? names[i] : "unknown";
}

GgufFile::GgufFile(const std::string& path) : file_(std::make_shared<MappedFile>(path)) {
    const int64_t size = file_->size();
    GgmlReader r(path, file_->data(), size);
    const uint8_t* magic = r.readBytes(4, "the file header");
    if (std::memcmp(magic, "GGUF", 4) != 0) fail("not a GGUF file (the first four bytes are not \"GGUF\")");
    version_ = readScalar<uint32_t>(r, size, "the format version");
    if (version_ != 2 && version_ != 3) fail("GGUF version " + std::to_string(version_) + " is not supported (2 or 3)");
    // Every tensor record takes at least a name length, a dimension count, one extent,
    // a type and an offset; every key/value a key length, a type and one byte.
    const int64_t tensorCount = readBoundedCount(r, size, 8 + 4 + 8 + 4 + 8, "the tensor count", kMaxTensors);
    const int64_t kvCount = readBoundedCount(r, size, 8 + 4 + 1, "the key/value count", kMaxKeys);

    int64_t arrayElements = 0;
    for (int64_t i = 0; i < kvCount; ++i) {
        const std::string key = readString(r, size, "key #" + std::to_string(i));
        if (key.empty()) fail("key #" + std::to_string(i) + " is empty");
        if (metadata_.count(key)) fail("key '" + key + "' appears twice");
        GgufValue v;
        v.type = readValueType(r, size, [&key] { return "the type of '" + key + "'"; });
        if (v.type == GgufValueType::array) {
            v.elementType = readValueType(r, size, [&key] { return "the element type of '" + key + "'"; });
            const std::string what = "the element count of '" + key + "'";
            const int64_t n = readBoundedCount(r, size, scalarBytes(v.elementType), what);
            if (n > kMaxArrayElements - arrayElements) {
                fail(what + " is " + std::to_string(n) + ": the arrays would hold more than the " +
                     std::to_string(kMaxArrayElements) + " elements allowed");
            }
            arrayElements += n;
            GgufValue e;
            for (int64_t j = 0; j < n; ++j) {
                readScalarValue(r, size, v.elementType, key, e);
                if (v.elementType == GgufValueType::string) v.texts.push_back(std::move(e.text));
                else if (isInteger(v.elementType) || v.elementType == GgufValueType::boolean) v.integers.push_back(e.integer);
                else v.reals.push_back(e.real);
            }
        } else {
            readScalarValue(r, size, v.type, key, v);
        }
        metadata_.emplace(key, std::move(v));
    }

    if (has("general.alignment")) {
        const int64_t a = integer("general.alignment");
        if (a < 1 || a > 65536 || (a & (a - 1)) != 0) fail("general.alignment " + std::to_string(a) + " is not a power of two");
        alignment_ = a;
    }

    struct Pending {
        GgmlTensor tensor;
        uint64_t offset;
    };
    std::vector<Pending> pending;
    pending.reserve(size_t(tensorCount));
    std::unordered_set<std::string> names;
    for (int64_t i = 0; i < tensorCount; ++i) {
        GgmlTensor t;
        t.name = readString(r, size, "the name of tensor #" + std::to_string(i));
        if (t.name.empty()) fail("tensor #" + std::to_string(i) + " has an empty name");
        const uint32_t nDims = readScalar<uint32_t>(r, size, [&t] { return "the dimensions of '" + t.name + "'"; });
        if (nDims < 1 || nDims > kMaxDims) {
            fail("tensor '" + t.name + "' has " + std::to_string(nDims) + " dimensions (1 to 4 allowed)");
        }
        t.nDims = int(nDims);
        int64_t elements = 1;
        for (uint32_t d = 0; d < nDims; ++d) {
            const uint64_t e = readScalar<uint64_t>(r, size, [&t] { return "the extents of '" + t.name + "'"; });
            if (e < 1 || e > uint64_t(size)) fail("tensor '" + t.name + "' has an extent of " + std::to_string(e));
            if (elements > std::numeric_limits<int64_t>::max() / int64_t(e)) fail("tensor '" + t.name + "' is too large");
            t.ne[d] = int64_t(e);
            elements *= int64_t(e);
        }
        const uint32_t typeId = readScalar<uint32_t>(r, size, [&t] { return "the type of '" + t.name + "'"; });
        const auto type = typeId <= 1024 ? ggmlTypeFromId(int32_t(typeId)) : std::nullopt;
        if (!type) fail("tensor '" + t.name + "' has the unsupported type " + std::to_string(typeId));
        t.type = *type;
        const auto rowBytes = ggmlRowBytes(t.type, t.ne[0]);
        if (!rowBytes) {
            fail("tensor '" + t.name + "' has rows of " + std::to_string(t.ne[0]) + " values, not a whole number of " +
                 ggmlTypeName(t.type) + " blocks");
        }
        const int64_t rows = elements / t.ne[0];
        if (*rowBytes != 0 && rows > size / *rowBytes) fail("tensor '" + t.name + "' is larger than the file");
        t.bytes = rows * *rowBytes;
        const uint64_t offset = readScalar<uint64_t>(r, size, [&t] { return "the offset of '" + t.name + "'"; });
        if (offset % uint64_t(alignment_) != 0) {
            fail("tensor '" + t.name + "' starts at " + std::to_string(offset) + ", not a multiple of the alignment " +
                 std::to_string(alignment_));
        }
        if (!names.insert(t.name).second) fail("tensor '" + t.name + "' appears twice");
        pending.push_back({std::move(t), offset});
    }

    dataStart_ = (r.offset() + alignment_ - 1) / alignment_ * alignment_;
    if (dataStart_ > size) fail("the file ends before its tensor data");
    // Sorted by offset, tensors must not overlap one another.
    std::vector<const Pending*> byOffset;
    for (const Pending& p : pending) byOffset.push_back(&p);
    std::sort(byOffset.begin(), byOffset.end(), [](const Pending* a, const Pending* b) { return a->offset < b->offset; });
    uint64_t previousEnd = 0;
    std::string previousName;
    for (const Pending* p : byOffset) {
        const uint64_t room = uint64_t(size - dataStart_);
        if (p->offset > room || uint64_t(p->tensor.bytes) > room - p->offset) {
            fail("the data of tensor '" + p->tensor.name + "' (" + std::to_string(p->tensor.bytes) + " bytes at " +
                 std::to_string(p->offset) + ") lies beyond the end of the file");
        }
        if (p->offset < previousEnd) fail("tensors '" + previousName + "' and '" + p->tensor.name + "' overlap");
        previousEnd = p->offset + uint64_t(p->tensor.bytes);
        previousName = p->tensor.name;
    }
    for (Pending& p : pending) {
        p.tensor.data = file_->data() + dataStart_ + int64_t(p.offset);
        tensors_.emplace(p.tensor.name, std::move(p.tensor));
    }
}

void GgufFile::fail(const std::string& problem) const { throw GgmlError(file_->path() + ": " + problem); }

const GgufValue& GgufFile::value(const std::string& key) const {
    const auto it = metadata_.find(key);
    if (it == metadata_.end()) fail("the key '" + key + "' is missing");
    return it->second;
}

std::string GgufFile::string(const std::string& key) const {
    const GgufValue& v = value(key);
    if (v.type != GgufValueType::string) fail("the key '" + key + "' is a " + ggufValueTypeName(v.type) + ", not a string");
    return v.text;
}

int64_t GgufFile::integer(const std::string& key) const {
    const GgufValue& v = value(key);
    if (!isInteger(v.type)) fail("the key '" + key + "' is a " + ggufValueTypeName(v.type) + ", not an integer");
    return v.integer;
}

double GgufFile::real(const std::string& key) const {
    const GgufValue& v = value(key);
    if (v.type != GgufValueType::float32 && v.type != GgufValueType::float64) {
        fail("the key '" + key + "' is a " + ggufValueTypeName(v.type) + ", not a number");
    }
    return v.real;
}

bool GgufFile::boolean(const std::string& key) const {
    const GgufValue& v = value(key);
    if (v.type != GgufValueType::boolean) fail("the key '" + key + "' is a " + ggufValueTypeName(v.type) + ", not a bool");
    return v.integer != 0;
}

const std::vector<int64_t>& GgufFile::integerArray(const std::string& key) const {
    const GgufValue& v = value(key);
    if (v.type != GgufValueType::array || !isInteger(v.elementType)) fail("the key '" + key + "' is not an array of integers");
    return v.integers;
}

const std::vector<std::string>& GgufFile::stringArray(const std::string& key) const {
    const GgufValue& v = value(key);
    if (v.type != GgufValueType::array || v.elementType != GgufValueType::string) {
        fail("the key '" + key + "' is not an array of strings");
    }
    return v.texts;
}

const GgmlTensor& GgufFile::tensor(const std::string& name) const {
    const auto it = tensors_.find(name);
    if (it == tensors_.end()) fail("the tensor '" + name + "' is missing");
    return it->second;
}

}  // namespace mb::ggml
