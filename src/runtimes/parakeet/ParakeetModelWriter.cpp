#include "runtimes/parakeet/ParakeetModelWriter.h"

#include "runtimes/ggml/GgmlError.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace mb {

namespace {

using ggml::GgmlType;
using ggml::GgufValue;
using ggml::GgufValueType;
using Fill = ParakeetModelWriter::Tensor::Fill;

constexpr int64_t kDefaultAlignment = 32;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Uniform in [-1, 1).
    float uniform() { return float(int64_t(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0); }
};

GgufValue u32(int64_t v) {
    GgufValue x;
    x.type = GgufValueType::uint32;
    x.integer = v;
    return x;
}
GgufValue i32(int64_t v) {
    GgufValue x = u32(v);
    x.type = GgufValueType::int32;
    return x;
}
GgufValue f32(double v) {
    GgufValue x;
    x.type = GgufValueType::float32;
    x.real = v;
    return x;
}
GgufValue flag(bool v) {
    GgufValue x;
    x.type = GgufValueType::boolean;
    x.integer = v;
    return x;
}
GgufValue str(std::string v) {
    GgufValue x;
    x.type = GgufValueType::string;
    x.text = std::move(v);
    return x;
}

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

// Slaney mel filters with area normalisation, [mel][bin].
std::vector<float> melFilterbank(int mels, int fft, int rate) {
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

std::vector<std::string> defaultPieces(int count) {
    std::vector<std::string> p{"<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "\xE2\x96\x81", ",", ".", "?",
                               "<0x41>", "\xE2\x96\x81\xC3\xA9t\xC3\xA9"};
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; int(p.size()) < count; ++i) {
        const std::string piece(1, letters[i % 26]);
        p.push_back(i % 2 ? piece + std::to_string(i / 52) : "\xE2\x96\x81" + piece + std::to_string(i / 52));
    }
    p.resize(size_t(count));
    return p;
}

int64_t elementsOf(const std::vector<int64_t>& ne) {
    int64_t n = 1;
    for (int64_t e : ne) n *= e;
    return n;
}

}  // namespace

ParakeetModelWriter::ParakeetModelWriter(ParakeetHparams hp, uint32_t seed) : hp_(std::move(hp)), seed_(seed) {
    pieces = defaultPieces(hp_.blankId);
}

ParakeetHparams ParakeetModelWriter::tinyHparams() {
    ParakeetHparams hp;
    hp.dModel = 64;
    hp.nLayers = 2;
    hp.nHeads = 4;
    hp.dFf = 128;
    hp.subsamplingChannels = 8;
    hp.vocabSize = 41;
    hp.blankId = 40;
    hp.predEmbed = hp.predHidden = 32;
    hp.jointDim = 32;
    hp.posEmbMaxLen = 600;
    return hp;
}

ParakeetHparams ParakeetModelWriter::fullHparams() { return ParakeetHparams(); }

void ParakeetModelWriter::write(const std::string& path) const {
    const ParakeetHparams& hp = hp_;
    Metadata md;
    md.emplace_back("general.architecture", str("asr"));
    md.emplace_back("general.name", str("parakeet-test"));
    md.emplace_back("asr.head_type", str("tdt"));
    md.emplace_back("general.file_type", u32(7));
    md.emplace_back("asr.encoder.d_model", u32(hp.dModel));
    md.emplace_back("asr.encoder.n_layers", u32(hp.nLayers));
    md.emplace_back("asr.encoder.n_heads", u32(hp.nHeads));
    md.emplace_back("asr.encoder.d_ff", u32(hp.dFf));
    md.emplace_back("asr.encoder.conv_kernel_size", u32(hp.convKernel));
    md.emplace_back("asr.encoder.subsampling_factor", u32(8));
    md.emplace_back("asr.encoder.subsampling_conv_channels", u32(hp.subsamplingChannels));
    md.emplace_back("asr.encoder.feat_in", u32(hp.featIn));
    md.emplace_back("asr.encoder.xscaling", flag(hp.xscaling));
    md.emplace_back("asr.encoder.use_bias", flag(false));
    md.emplace_back("asr.encoder.q8_layout", str("block_q8_0"));
    md.emplace_back("asr.encoder.qkv_q8_layout", str("block_q8_0"));
    md.emplace_back("asr.encoder.pos_emb_max_len", u32(hp.posEmbMaxLen));
    md.emplace_back("asr.encoder.cache_supported", flag(false));
    md.emplace_back("asr.encoder.train_left_ctx", u32(0));
    md.emplace_back("asr.encoder.train_right_ctx", u32(0));
    md.emplace_back("asr.encoder.offline_left_ctx", i32(-1));
    md.emplace_back("asr.encoder.offline_right_ctx", i32(-1));
    md.emplace_back("asr.encoder.conv_norm", str("batch_norm"));
    md.emplace_back("asr.encoder.conv_context", str("None"));
    md.emplace_back("asr.encoder.att_context_style", str("regular"));
    md.emplace_back("asr.preprocessor.sample_rate", u32(16000));
    md.emplace_back("asr.preprocessor.window_size", f32(0.025));
    md.emplace_back("asr.preprocessor.window_stride", f32(0.01));
    md.emplace_back("asr.preprocessor.n_fft", u32(512));
    md.emplace_back("asr.preprocessor.features", u32(hp.featIn));
    md.emplace_back("asr.preprocessor.normalize", str("per_feature"));
    md.emplace_back("asr.preprocessor.preemph", f32(hp.preemph));
    md.emplace_back("asr.preprocessor.dither", f32(1e-5));
    md.emplace_back("asr.rnnt.vocab_size", u32(hp.vocabSize));
    md.emplace_back("asr.rnnt.blank_id", u32(hp.blankId));
    md.emplace_back("asr.rnnt.pred_embed_dim", u32(hp.predEmbed));
    md.emplace_back("asr.rnnt.pred_hidden", u32(hp.predHidden));
    md.emplace_back("asr.rnnt.pred_num_layers", u32(hp.predLayers));
    md.emplace_back("asr.rnnt.joint_dim", u32(hp.jointDim));
    md.emplace_back("asr.rnnt.max_symbols_per_step", u32(hp.maxSymbolsPerStep));
    md.emplace_back("asr.rnnt.num_prompts", u32(0));
    GgufValue durations;
    durations.type = GgufValueType::array;
    durations.elementType = GgufValueType::int32;
    for (int d : hp.durations) durations.integers.push_back(d);
    md.emplace_back("asr.tdt.durations", durations);
    md.emplace_back("asr.tokenizer.type", str("sentencepiece_bpe"));
    GgufValue vocab;
    vocab.type = GgufValueType::array;
    vocab.elementType = GgufValueType::string;
    vocab.texts = pieces;
    md.emplace_back("asr.tokenizer.vocab", vocab);
    if (editMetadata) editMetadata(md);
    // Tensor data follows a general.alignment key where the metadata has one.
    int64_t alignment = kDefaultAlignment;
    for (const auto& [key, v] : md)
        if (key == "general.alignment") alignment = std::max<int64_t>(1, v.integer);

    const int64_t d = hp.dModel, C = hp.subsamplingChannels, H = hp.predHidden;
    int64_t freq = hp.featIn;
    for (int s = 0; s < 3; ++s) freq = (freq + 1) / 2;
    std::vector<Tensor> ts;
    auto add = [&](std::string name, GgmlType type, std::vector<int64_t> ne, Fill fill, int64_t fanIn = 1) {
        ts.push_back({std::move(name), type, std::move(ne), fill, fanIn});
    };
    const auto Q = GgmlType::q8_0, F16 = GgmlType::f16, F32 = GgmlType::f32;
    add("encoder.pos_enc.pe", F32, {d, 2 * int64_t(hp.posEmbMaxLen) - 1}, Fill::positions);
    add("preprocessor.fb", F32, {hp.nFft / 2 + 1, hp.featIn}, Fill::filters);
    const std::string pre = "encoder.pre_encode.";
    add(pre + "out.weight", Q, {C * freq, d}, Fill::linear, C * freq);
    add(pre + "out.bias", F32, {d}, Fill::bias);
    for (int i : {0, 2, 3, 5, 6}) {
        const bool pointwise = i == 3 || i == 6;
        add(pre + "conv." + std::to_string(i) + ".weight", F16,
            pointwise ? std::vector<int64_t>{1, 1, C, C} : std::vector<int64_t>{3, 3, 1, C}, Fill::linear,
            pointwise ? C : 9);
        add(pre + "conv." + std::to_string(i) + ".bias", F32, {C}, Fill::bias);
    }
    for (int n = 0; n < hp.nLayers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        add(p + "norm_feed_forward1.weight", F32, {d}, Fill::norm);
        add(p + "norm_feed_forward1.bias", F32, {d}, Fill::bias);
        add(p + "feed_forward1.linear1.weight", Q, {d, hp.dFf}, Fill::linear, d);
        add(p + "feed_forward1.linear2.weight", Q, {hp.dFf, d}, Fill::linear, hp.dFf);
        add(p + "norm_conv.weight", F32, {d}, Fill::norm);
        add(p + "norm_conv.bias", F32, {d}, Fill::bias);
        add(p + "conv.pointwise_conv1.weight", Q, {d, 2 * d}, Fill::linear, d);
        add(p + "conv.depthwise_conv.weight", F16, {hp.convKernel, 1, d}, Fill::linear, hp.convKernel);
        add(p + "conv.batch_norm.weight", F32, {d}, Fill::norm);
        add(p + "conv.batch_norm.bias", F32, {d}, Fill::bias);
        add(p + "conv.batch_norm.running_mean", F32, {d}, Fill::bias);
        add(p + "conv.batch_norm.running_var", F32, {d}, Fill::variance);
        add(p + "conv.pointwise_conv2.weight", Q, {d, d}, Fill::linear, d);
        add(p + "norm_self_att.weight", F32, {d}, Fill::norm);
        add(p + "norm_self_att.bias", F32, {d}, Fill::bias);
        add(p + "self_attn.pos_bias_u", F32, {hp.headDim(), hp.nHeads}, Fill::small);
        add(p + "self_attn.pos_bias_v", F32, {hp.headDim(), hp.nHeads}, Fill::small);
        for (const char* m : {"q", "k", "v", "out", "pos"}) {
            add(p + "self_attn.linear_" + m + ".weight", Q, {d, d}, Fill::linear, d);
        }
        add(p + "norm_feed_forward2.weight", F32, {d}, Fill::norm);
        add(p + "norm_feed_forward2.bias", F32, {d}, Fill::bias);
        add(p + "feed_forward2.linear1.weight", Q, {d, hp.dFf}, Fill::linear, d);
        add(p + "feed_forward2.linear2.weight", Q, {hp.dFf, d}, Fill::linear, hp.dFf);
        add(p + "norm_out.weight", F32, {d}, Fill::norm);
        add(p + "norm_out.bias", F32, {d}, Fill::bias);
    }
    add("decoder.prediction.embed.weight", F16, {hp.predEmbed, hp.vocabSize}, Fill::embedding);
    for (int l = 0; l < hp.predLayers; ++l) {
        const std::string p = "decoder.prediction.dec_rnn.lstm.";
        const std::string s = "_l" + std::to_string(l);
        add(p + "ih" + s + ".weight", Q, {l == 0 ? hp.predEmbed : H, 4 * H}, Fill::linear, H);
        add(p + "hh" + s + ".weight", Q, {H, 4 * H}, Fill::linear, H);
        add(p + "ih" + s + ".bias", F32, {4 * H}, Fill::small);
        add(p + "hh" + s + ".bias", F32, {4 * H}, Fill::small);
    }
    add("joint.pred.weight", Q, {H, hp.jointDim}, Fill::linear, H);
    add("joint.pred.bias", F32, {hp.jointDim}, Fill::bias);
    add("joint.enc.weight", Q, {d, hp.jointDim}, Fill::linear, d);
    add("joint.enc.bias", F32, {hp.jointDim}, Fill::bias);
    add("joint.joint_net.2.weight", Q, {hp.jointDim, hp.jointOutputs()}, Fill::linear, hp.jointDim);
    add("joint.joint_net.2.bias", F32, {hp.jointOutputs()}, Fill::bias);
    if (editTensors) editTensors(ts);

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
    for (const Tensor& t : ts) {
        putString(head, t.name);
        putScalar<uint32_t>(head, uint32_t(t.ne.size()));
        for (int64_t e : t.ne) putScalar<uint64_t>(head, uint64_t(e));
        putScalar<uint32_t>(head, uint32_t(t.type));
        putScalar<uint64_t>(head, uint64_t(offset));
        const int64_t bytes = elementsOf(t.ne) / ggml::ggmlBlockValues(t.type) * ggml::ggmlBlockBytes(t.type);
        sizes.push_back(bytes);
        offset += (bytes + alignment - 1) / alignment * alignment;
    }
    head.resize(size_t((int64_t(head.size()) + alignment - 1) / alignment * alignment), '\0');

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw ggml::GgmlError(path + ": cannot write the model file");
    out.write(head.data(), std::streamsize(head.size()));

    Rng rng(seed_);
    const std::vector<float> fb = melFilterbank(hp.featIn, hp.nFft, hp.sampleRate);
    std::vector<float> values;
    std::string data;
    for (size_t ti = 0; ti < ts.size(); ++ti) {
        const Tensor& t = ts[ti];
        const int64_t n = elementsOf(t.ne), n0 = t.ne[0];
        values.resize(size_t(n));
        const float a = std::sqrt(3.0f / float(std::max<int64_t>(1, t.fanIn)));
        for (int64_t i = 0; i < n; ++i) {
            float v = 0;
            switch (t.fill) {
            case Fill::linear: v = a * rng.uniform(); break;
            case Fill::norm: v = 1.0f + 0.1f * rng.uniform(); break;
            case Fill::bias: v = 0.05f * rng.uniform(); break;
            case Fill::small: v = 0.2f * rng.uniform(); break;
            case Fill::variance: v = 1.0f + 0.5f * rng.uniform(); break;
            case Fill::embedding: v = i / n0 == hp.blankId ? 0.0f : 0.5f * rng.uniform(); break;
            case Fill::filters: v = i < int64_t(fb.size()) ? fb[size_t(i)] : 0.0f; break;
            case Fill::positions: {
                const int64_t row = i / n0, col = i % n0, m = col / 2;
                const double r = double(hp.posEmbMaxLen - 1 - row);
                const double w = std::exp(-2.0 * double(m) * std::log(10000.0) / double(n0));
                v = float(col % 2 ? std::cos(r * w) : std::sin(r * w));
                break;
            }
            }
            values[size_t(i)] = v;
        }
        data.clear();
        if (t.type == GgmlType::f32) {
            put(data, values.data(), values.size() * 4);
        } else if (t.type == GgmlType::f16) {
            for (float v : values) putScalar<uint16_t>(data, ggml::fp32ToFp16(v));
        } else {
            // q8_0: a half scale max|x|/127 per 32 values, values rounded half away from zero.
            for (int64_t b = 0; b + 32 <= n; b += 32) {
                float amax = 0;
                for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(values[size_t(b + j)]));
                const float dscale = amax / 127.0f;
                const float inv = dscale > 0 ? 1.0f / dscale : 0.0f;
                putScalar<uint16_t>(data, ggml::fp32ToFp16(dscale));
                for (int j = 0; j < 32; ++j) putScalar<int8_t>(data, int8_t(std::round(values[size_t(b + j)] * inv)));
            }
        }
        data.resize(size_t((sizes[ti] + alignment - 1) / alignment * alignment), '\0');
        out.write(data.data(), std::streamsize(data.size()));
    }
    if (!out) throw ggml::GgmlError(path + ": writing the model file failed");
}

}  // namespace mb
