#include "runtimes/whisper/WhisperModelWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace mb {

using ggml::GgmlType;

namespace {

double hzToMel(double hz) {
    const double fSp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / fSp, logStep = std::log(6.4) / 27.0;
    return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : hz / fSp;
}

double melToHz(double mel) {
    const double fSp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / fSp, logStep = std::log(6.4) / 27.0;
    return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : fSp * mel;
}

// Fills `out` with `count` bytes of one tensor's data, generated block by block.
class TensorData {
public:
    explicit TensorData(const WhisperModelWriter::Tensor& t) : t_(t), rng_(t.seed), normal_(0.0f, 1.0f) {}

    float value() { return t_.stddev > 0.0f ? normal_(rng_) * t_.stddev : t_.constant; }

    // One row of ne[0] values in the tensor's type.
    void row(std::vector<uint8_t>& out) {
        const int64_t n = t_.ne.empty() ? 0 : t_.ne[0];
        out.clear();
        const auto type = ggml::ggmlTypeFromId(t_.type);
        const auto constant = t_.rowConstants.find(row_++);
        // The random values are drawn either way, so that the other rows stay as they were.
        auto next = [&] {
            const float v = value();
            return constant == t_.rowConstants.end() ? v : constant->second;
        };
        if (!type || *type == GgmlType::f32) {
            for (int64_t i = 0; i < n; ++i) append(out, next());
            return;
        }
        if (*type == GgmlType::f16) {
            for (int64_t i = 0; i < n; ++i) append(out, ggml::fp32ToFp16(next()));
            return;
        }
        // Quantised blocks: a scale that gives the values about the wanted spread and
        // random levels (the levels, not the values, are what the format stores).
        const float spread = t_.stddev > 0.0f ? t_.stddev : 0.1f;
        std::uniform_int_distribution<int> byte(0, 255);
        for (int64_t b = 0; b < n / 32; ++b) {
            auto scale = [&](float levels) { return ggml::fp32ToFp16(spread * 1.7f / levels * (0.5f + std::fabs(normal_(rng_)) * 0.5f)); };
            switch (*type) {
            case GgmlType::q4_0: append(out, scale(8.0f)); break;
            case GgmlType::q4_1: append(out, scale(16.0f)); append(out, ggml::fp32ToFp16(-spread * 1.7f)); break;
            case GgmlType::q5_0: append(out, scale(16.0f)); break;
            case GgmlType::q5_1: append(out, scale(32.0f)); append(out, ggml::fp32ToFp16(-spread * 1.7f)); break;
            case GgmlType::q8_0: append(out, scale(128.0f)); break;
            default: break;
            }
            const int64_t rest = ggml::ggmlBlockBytes(*type) - (*type == GgmlType::q4_1 || *type == GgmlType::q5_1 ? 4 : 2);
            for (int64_t i = 0; i < rest; ++i) out.push_back(uint8_t(byte(rng_)));
        }
    }

private:
    template <class V> static void append(std::vector<uint8_t>& out, V v) {
        const size_t at = out.size();
        out.resize(at + sizeof v);
        std::memcpy(out.data() + at, &v, sizeof v);
    }

    const WhisperModelWriter::Tensor& t_;
    std::mt19937 rng_;
    std::normal_distribution<float> normal_;
    int64_t row_ = 0;
};

}  // namespace

WhisperHyperParameters whisperHyperParameters(int32_t state, int32_t heads, int32_t audioLayers, int32_t textLayers,
                                              int32_t nMels, int32_t nVocab) {
    WhisperHyperParameters h;
    h.nVocab = nVocab;
    h.nAudioCtx = 1500;
    h.nAudioState = state;
    h.nAudioHead = heads;
    h.nAudioLayer = audioLayers;
    h.nTextCtx = 448;
    h.nTextState = state;
    h.nTextHead = heads;
    h.nTextLayer = textLayers;
    h.nMels = nMels;
    h.ftype = 1;
    return h;
}

namespace {

struct Shape {
    const char* name;
    int32_t state, heads, audioLayers, textLayers, mels, vocab;
};

constexpr Shape kShapes[] = {{"tiny", 384, 6, 4, 4, 80, 51865},
                             {"base", 512, 8, 6, 6, 80, 51865},
                             {"small", 768, 12, 12, 12, 80, 51865},
                             {"medium", 1024, 16, 24, 24, 80, 51865},
                             {"large-v3-turbo", 1280, 20, 32, 4, 128, 51866}};

}  // namespace

std::optional<WhisperHyperParameters> whisperShape(const std::string& name) {
    for (const Shape& s : kShapes) {
        if (name == s.name) return whisperHyperParameters(s.state, s.heads, s.audioLayers, s.textLayers, s.mels, s.vocab);
    }
    return std::nullopt;
}

std::vector<std::string> whisperShapeNames() {
    std::vector<std::string> names;
    for (const Shape& s : kShapes) names.emplace_back(s.name);
    return names;
}

std::vector<float> slaneyMelFilters(int nMels) {
    constexpr int bins = 201;
    std::vector<double> freqs(bins);
    for (int i = 0; i < bins; ++i) freqs[size_t(i)] = 8000.0 * i / 200.0;
    std::vector<double> points(size_t(nMels) + 2);
    const double lo = hzToMel(0.0), hi = hzToMel(8000.0);
    for (size_t i = 0; i < points.size(); ++i) points[i] = melToHz(lo + (hi - lo) * double(i) / double(nMels + 1));
    std::vector<float> w(size_t(nMels) * bins);
    for (int m = 0; m < nMels; ++m) {
        const double l = points[size_t(m)], c = points[size_t(m) + 1], r = points[size_t(m) + 2];
        const double norm = 2.0 / (r - l);
        for (int k = 0; k < bins; ++k) {
            const double f = freqs[size_t(k)];
            const double v = std::max(0.0, std::min((f - l) / (c - l), (r - f) / (r - c)));
            w[size_t(m) * bins + size_t(k)] = float(v * norm);
        }
    }
    return w;
}

WhisperModelWriter::WhisperModelWriter(const WhisperHyperParameters& hp, uint32_t seed, float stddev,
                                       const std::function<GgmlType(const std::string&)>& matrixType)
    : hparams(hp), melFilters(slaneyMelFilters(hp.nMels)) {
    // Byte tokens first, then made-up pieces up to end-of-text.
    const auto special = WhisperSpecialTokens::forVocabularySize(hp.nVocab);
    const int32_t textTokens = special ? special->eot : 50256;
    for (int32_t i = 0; i < textTokens; ++i) {
        vocabulary.push_back(i < 256 ? std::string(1, char(i)) : " w" + std::to_string(i));
    }
    uint32_t next = seed;
    auto add = [&](const std::string& name, std::vector<int32_t> ne, int32_t type, float sd, float constant = 0.0f) {
        tensors.push_back(Tensor{name, type, std::move(ne), sd, constant, next++, -1, {}});
    };
    auto matrix = [&](const std::string& name, int32_t in, int32_t out, float sd) {
        add(name, {in, out}, int32_t(matrixType(name)), sd);
    };
    auto norm = [&](const std::string& p, int32_t n) {
        add(p + ".weight", {n}, 0, 0.0f, 1.0f);
        add(p + ".bias", {n}, 0, 0.0f, 0.0f);
    };
    auto attention = [&](const std::string& p, int32_t inKV, int32_t n) {
        matrix(p + ".query.weight", n, n, stddev);
        add(p + ".query.bias", {n}, 0, stddev);
        matrix(p + ".key.weight", inKV, n, stddev);
        matrix(p + ".value.weight", inKV, n, stddev);
        add(p + ".value.bias", {n}, 0, stddev);
        matrix(p + ".out.weight", n, n, stddev);
        add(p + ".out.bias", {n}, 0, stddev);
    };
    auto mlp = [&](const std::string& p, int32_t n) {
        matrix(p + ".mlp.0.weight", n, 4 * n, stddev);
        add(p + ".mlp.0.bias", {4 * n}, 0, stddev);
        matrix(p + ".mlp.2.weight", 4 * n, n, stddev);
        add(p + ".mlp.2.bias", {n}, 0, stddev);
    };
    const int32_t S = hp.nAudioState, T = hp.nTextState;
    add("encoder.positional_embedding", {S, hp.nAudioCtx}, 0, stddev);
    add("encoder.conv1.weight", {3, hp.nMels, S}, 1, stddev);
    add("encoder.conv1.bias", {1, S}, 0, stddev);
    add("encoder.conv2.weight", {3, S, S}, 1, stddev);
    add("encoder.conv2.bias", {1, S}, 0, stddev);
    for (int32_t i = 0; i < hp.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        attention(p + ".attn", S, S);
        norm(p + ".attn_ln", S);
        mlp(p, S);
        norm(p + ".mlp_ln", S);
    }
    norm("encoder.ln_post", S);
    add("decoder.positional_embedding", {T, hp.nTextCtx}, 0, stddev);
    matrix("decoder.token_embedding.weight", T, hp.nVocab, 4.0f * stddev);
    for (int32_t i = 0; i < hp.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        attention(p + ".attn", T, T);
        norm(p + ".attn_ln", T);
        attention(p + ".cross_attn", S, T);
        norm(p + ".cross_attn_ln", T);
        mlp(p, T);
        norm(p + ".mlp_ln", T);
    }
    norm("decoder.ln", T);
}

WhisperModelWriter::Tensor* WhisperModelWriter::find(const std::string& name) {
    for (auto& t : tensors) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

void WhisperModelWriter::remove(const std::string& name) {
    std::erase_if(tensors, [&](const Tensor& t) { return t.name == name; });
}

void WhisperModelWriter::write(const std::string& path) const {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) throw std::runtime_error(path + ": cannot write the model file");
    auto i32 = [&](int32_t v) { std::fwrite(&v, 4, 1, f.get()); };
    auto bytes = [&](const void* p, size_t n) { std::fwrite(p, 1, n, f.get()); };
    i32(magic);
    const auto& h = hparams;
    for (int32_t v : {h.nVocab, h.nAudioCtx, h.nAudioState, h.nAudioHead, h.nAudioLayer, h.nTextCtx, h.nTextState,
                      h.nTextHead, h.nTextLayer, h.nMels, h.ftype}) {
        i32(v);
    }
    i32(h.nMels);
    i32(201);
    bytes(melFilters.data(), melFilters.size() * sizeof(float));
    i32(int32_t(vocabulary.size()));
    for (const auto& piece : vocabulary) {
        i32(int32_t(piece.size()));
        bytes(piece.data(), piece.size());
    }
    std::vector<uint8_t> row;
    for (const auto& t : tensors) {
        i32(int32_t(t.ne.size()));
        i32(int32_t(t.name.size()));
        i32(t.type);
        for (int32_t e : t.ne) i32(e);
        bytes(t.name.data(), t.name.size());
        int64_t rows = 1;
        for (size_t i = 1; i < t.ne.size(); ++i) rows *= t.ne[i];
        TensorData data(t);
        int64_t written = 0;
        for (int64_t r = 0; r < rows; ++r) {
            data.row(row);
            int64_t n = int64_t(row.size());
            if (t.truncateTo >= 0) n = std::max<int64_t>(0, std::min(n, t.truncateTo - written));
            bytes(row.data(), size_t(n));
            written += n;
            if (t.truncateTo >= 0 && written >= t.truncateTo) break;
        }
    }
    if (std::fflush(f.get()) != 0 || std::ferror(f.get())) throw std::runtime_error(path + ": cannot write the model file");
}

}  // namespace mb
