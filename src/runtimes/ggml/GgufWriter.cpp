#include "runtimes/ggml/GgufWriter.h"

#include "runtimes/ggml/GgmlError.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace mb::ggml {

namespace {

constexpr int64_t kDefaultAlignment = 32;

void put(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
template <typename T>
void putScalar(std::string& out, T v) {
    put(out, &v, sizeof v);
}
void putString(std::string& out, const std::string& s) {
    putScalar<uint64_t>(out, s.size());
    out += s;
}

void putValue(std::string& out, GgufValueType type, const GgufValue& v, size_t index) {
    const int64_t i = index == size_t(-1) ? v.integer : (index < v.integers.size() ? v.integers[index] : 0);
    const double r = index == size_t(-1) ? v.real : (index < v.reals.size() ? v.reals[index] : 0);
    switch (type) {
    case GgufValueType::uint8: putScalar<uint8_t>(out, uint8_t(i)); break;
    case GgufValueType::int8: putScalar<int8_t>(out, int8_t(i)); break;
    case GgufValueType::uint16: putScalar<uint16_t>(out, uint16_t(i)); break;
    case GgufValueType::int16: putScalar<int16_t>(out, int16_t(i)); break;
    case GgufValueType::uint32: putScalar<uint32_t>(out, uint32_t(i)); break;
    case GgufValueType::int32: putScalar<int32_t>(out, int32_t(i)); break;
    case GgufValueType::uint64: putScalar<uint64_t>(out, uint64_t(i)); break;
    case GgufValueType::int64: putScalar<int64_t>(out, i); break;
    case GgufValueType::float32: putScalar<float>(out, float(r)); break;
    case GgufValueType::float64: putScalar<double>(out, r); break;
    case GgufValueType::boolean: putScalar<uint8_t>(out, uint8_t(i)); break;
    case GgufValueType::string: putString(out, index == size_t(-1) ? v.text : v.texts[index]); break;
    case GgufValueType::array: break;
    }
}


double slaneyMel(double f) {
    const double sp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / sp, step = std::log(6.4) / 27.0;
    return f < minLogHz ? f / sp : minLogMel + std::log(f / minLogHz) / step;
}
double slaneyHz(double m) {
    const double sp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / sp, step = std::log(6.4) / 27.0;
    return m < minLogMel ? m * sp : minLogHz * std::exp(step * (m - minLogMel));
}

}  // namespace

GgufValue ggufU32(int64_t v) {
    GgufValue x;
    x.type = GgufValueType::uint32;
    x.integer = v;
    return x;
}
GgufValue ggufI32(int64_t v) {
    GgufValue x = ggufU32(v);
    x.type = GgufValueType::int32;
    return x;
}
GgufValue ggufF32(double v) {
    GgufValue x;
    x.type = GgufValueType::float32;
    x.real = v;
    return x;
}
GgufValue ggufBool(bool v) {
    GgufValue x;
    x.type = GgufValueType::boolean;
    x.integer = v;
    return x;
}
GgufValue ggufString(std::string v) {
    GgufValue x;
    x.type = GgufValueType::string;
    x.text = std::move(v);
    return x;
}

int64_t GgufTensorSpec::elements() const {
    int64_t n = 1;
    for (int64_t e : ne) n *= e;
    return n;
}

void writeGguf(const std::string& path, const GgufMetadata& md, const std::vector<GgufTensorSpec>& ts,
               const std::function<void(size_t, std::vector<float>&)>& fill) {
    // Tensor data follows a general.alignment key where the metadata has one.
    int64_t alignment = kDefaultAlignment;
    for (const auto& [key, v] : md)
        if (key == "general.alignment") alignment = std::max<int64_t>(1, v.integer);
    const auto aligned = [alignment](int64_t n) { return (n + alignment - 1) / alignment * alignment; };
    // Header, key/values and tensor infos.
    std::string head = "GGUF";
    putScalar<uint32_t>(head, 3);
    putScalar<uint64_t>(head, ts.size());
    putScalar<uint64_t>(head, md.size());
    for (const auto& [key, v] : md) {
        putString(head, key);
        putScalar<uint32_t>(head, uint32_t(v.type));
        if (v.type == GgufValueType::array) {
            putScalar<uint32_t>(head, uint32_t(v.elementType));
            const size_t n = v.elementType == GgufValueType::string ? v.texts.size()
                             : (v.elementType == GgufValueType::float32 || v.elementType == GgufValueType::float64)
                                 ? v.reals.size()
                                 : v.integers.size();
            putScalar<uint64_t>(head, n);
            for (size_t i = 0; i < n; ++i) putValue(head, v.elementType, v, i);
        } else {
            putValue(head, v.type, v, size_t(-1));
        }
    }
    std::vector<int64_t> sizes;
    int64_t offset = 0;
    for (const GgufTensorSpec& t : ts) {
        putString(head, t.name);
        putScalar<uint32_t>(head, uint32_t(t.ne.size()));
        for (int64_t e : t.ne) putScalar<uint64_t>(head, uint64_t(e));
        putScalar<uint32_t>(head, uint32_t(t.type));
        putScalar<uint64_t>(head, uint64_t(offset));
        const int64_t bytes = t.elements() / ggmlBlockValues(t.type) * ggmlBlockBytes(t.type);
        sizes.push_back(bytes);
        offset += aligned(bytes);
    }
    head.resize(size_t(aligned(int64_t(head.size()))), '\0');

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw GgmlError(path + ": cannot write the model file");
    out.write(head.data(), std::streamsize(head.size()));

    std::vector<float> values;
    std::string data;
    for (size_t ti = 0; ti < ts.size(); ++ti) {
        const GgufTensorSpec& t = ts[ti];
        const int64_t n = t.elements();
        values.assign(size_t(n), 0.0f);
        fill(ti, values);
        data.clear();
        if (t.type == GgmlType::f32) {
            put(data, values.data(), values.size() * 4);
        } else if (t.type == GgmlType::f16) {
            for (float v : values) putScalar<uint16_t>(data, fp32ToFp16(v));
        } else {
            for (int64_t b = 0; b + 32 <= n; b += 32) {
                float amax = 0;
                for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(values[size_t(b + j)]));
                const float dscale = amax / 127.0f;
                const float inv = dscale > 0 ? 1.0f / dscale : 0.0f;
                putScalar<uint16_t>(data, fp32ToFp16(dscale));
                for (int j = 0; j < 32; ++j) putScalar<int8_t>(data, int8_t(std::round(values[size_t(b + j)] * inv)));
            }
        }
        data.resize(size_t(aligned(sizes[ti])), '\0');
        out.write(data.data(), std::streamsize(data.size()));
    }
    if (!out) throw GgmlError(path + ": writing the model file failed");
}

std::vector<float> slaneyMelFilterbank(int mels, int fft, int rate) {
    const int bins = fft / 2 + 1;
    std::vector<double> hz(size_t(mels + 2));
    const double lo = slaneyMel(0), hi = slaneyMel(rate / 2.0);
    for (int i = 0; i < mels + 2; ++i) hz[size_t(i)] = slaneyHz(lo + (hi - lo) * i / (mels + 1));
    std::vector<float> fb(size_t(mels * bins));
    for (int c = 0; c < mels; ++c) {
        for (int k = 0; k < bins; ++k) {
            const double f = double(k) * rate / fft;
            const double up = (f - hz[size_t(c)]) / (hz[size_t(c + 1)] - hz[size_t(c)]);
            const double down = (hz[size_t(c + 2)] - f) / (hz[size_t(c + 2)] - hz[size_t(c + 1)]);
            fb[size_t(c * bins + k)] = float(std::max(0.0, std::min(up, down)) * 2.0 / (hz[size_t(c + 2)] - hz[size_t(c)]));
        }
    }
    return fb;
}

}  // namespace mb::ggml
