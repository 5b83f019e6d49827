/*
 * Maps a safetensors file and builds a table of its tensors by name. The constructor does the work
 * in a fixed order: map the file, read the eight-byte header length, parse the JSON header, then
 * check each entry before it enters the table. A bad entry throws, so no object exists with a
 * half-checked table. Tensor bytes are not copied; each entry points into the mapping, which must
 * therefore outlive its use.
 */
#include "runtimes/llm/SafetensorsFile.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/llm/LlmError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace mb::llm {

namespace {

// Headers of real snapshots are well under a megabyte; this bounds a corrupt length.
constexpr uint64_t kMaxHeaderBytes = 100u << 20;
// Far above any real tensor, and low enough that a byte count of it cannot overflow.
constexpr int64_t kMaxElements = int64_t(1) << 40;

// Types the enum does not tell apart map to `other` but keep their byte width, so the size check
// works for them too.
struct TypeInfo {
    const char* name;
    TensorType type;
    int bytes;
};
constexpr TypeInfo kTypes[] = {
    {"BF16", TensorType::bf16, 2}, {"F16", TensorType::f16, 2}, {"F32", TensorType::f32, 4},
    {"U32", TensorType::u32, 4},   {"I32", TensorType::i32, 4}, {"F64", TensorType::other, 8},
    {"I64", TensorType::other, 8}, {"U64", TensorType::other, 8}, {"I16", TensorType::other, 2},
    {"U16", TensorType::other, 2}, {"I8", TensorType::other, 1}, {"U8", TensorType::other, 1},
    {"BOOL", TensorType::other, 1}, {"F8_E4M3", TensorType::other, 1}, {"F8_E5M2", TensorType::other, 1},
};

// JSON numbers arrive as doubles. The limit lies just under 2^53, below which a double holds whole
// numbers exactly. On false, `out` is left as it was.
bool wholeNumber(const QJsonValue& v, int64_t& out) {
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (d < 0 || d > 9.0e15 || std::floor(d) != d) return false;
    out = int64_t(d);
    return true;
}

}  // namespace

// An empty shape gives 1, a scalar, and an extent of 0 gives 0.
int64_t SafeTensor::elements() const {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return n;
}

void SafetensorsFile::fail(const std::string& problem) const { throw LlmError(name_ + ": " + problem); }

SafetensorsFile::SafetensorsFile(const std::string& path, const std::string& displayName) : name_(displayName) {
    try {
        file_ = std::make_unique<ggml::MappedFile>(path, false);
    } catch (const ggml::GgmlError& e) {
        fail(std::string("cannot be read (") + e.what() + ")");
    }
    const int64_t size = file_->size();
    // Also keeps `size - 8` below from going negative.
    if (size < 8) fail("is too short for a safetensors header");
    uint64_t headerBytes = 0;
    // The length is little-endian, so the last byte goes in first: 10 01 followed by six zero
    // bytes gives 0x0110, or 272, on a host of either byte order.
    for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | file_->data()[i];
    if (headerBytes > kMaxHeaderBytes || int64_t(headerBytes) > size - 8)
        fail("header length " + std::to_string(headerBytes) + " extends past the end of the file");
    const auto* header = reinterpret_cast<const char*>(file_->data() + 8);
    QJsonParseError error{};
    // The raw-data array does not copy the header; the mapping stays open while it is parsed.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(header, qsizetype(headerBytes)), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        fail("header is not a JSON object (" + error.errorString().toStdString() + ")");
    const int64_t dataStart = 8 + int64_t(headerBytes);
    const int64_t dataBytes = size - dataStart;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string name = it.key().toStdString();
        if (name == "__metadata__") continue;
        const QJsonObject t = it.value().toObject();
        SafeTensor tensor;
        tensor.name = name;
        tensor.file = name_;
        tensor.dtype = t.value("dtype").toString().toStdString();
        int elementBytes = 0;
        for (const TypeInfo& info : kTypes) {
            if (tensor.dtype == info.name) {
                tensor.type = info.type;
                elementBytes = info.bytes;
            }
        }
        if (elementBytes == 0) fail("tensor " + name + " has an unknown dtype '" + tensor.dtype + "'");
        const QJsonArray shape = t.value("shape").toArray();
        // A missing shape also reads as an empty array and would pass as a scalar, so the kind of
        // value is checked as well.
        if (!t.value("shape").isArray()) fail("tensor " + name + " has no shape");
        int64_t elements = 1;
        for (const QJsonValue& d : shape) {
            int64_t extent = 0;
            if (!wholeNumber(d, extent) || extent > kMaxElements) fail("tensor " + name + " has a bad shape");
            // Checked before it is made: two extents of 2^40 would overflow the product.
            if (extent != 0 && elements > kMaxElements / extent) fail("tensor " + name + " has a bad shape");
            tensor.shape.push_back(extent);
            elements *= extent;
        }
        const QJsonArray offsets = t.value("data_offsets").toArray();
        int64_t begin = 0, end = 0;
        // The count is tested first, so the two elements are read only when they exist.
        if (offsets.size() != 2 || !wholeNumber(offsets[0], begin) || !wholeNumber(offsets[1], end) || end < begin)
            fail("tensor " + name + " has bad data offsets");
        if (end > dataBytes) fail("tensor " + name + " extends past the end of the file");
        // A BF16 tensor of shape [2, 3] needs 6 * 2 = 12 bytes. With at most 2^40 elements of 8
        // bytes the product stays within int64_t.
        if (end - begin != elements * elementBytes)
            fail("tensor " + name + " holds " + std::to_string(end - begin) + " bytes, its dtype and shape need " +
                 std::to_string(elements * elementBytes));
        // Offsets count from the end of the header, whose length can be odd, hence the possibly
        // unaligned pointer.
        tensor.data = file_->data() + dataStart + begin;
        tensor.bytes = end - begin;
        tensors_.emplace(name, std::move(tensor));
    }
}

}  // namespace mb::llm
