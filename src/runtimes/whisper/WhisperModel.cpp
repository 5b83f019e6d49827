#include "runtimes/whisper/WhisperModel.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/ThreadPool.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>

namespace mb {

using ggml::GgmlReader;
using ggml::GgmlTensor;
using ggml::GgmlType;

namespace {

constexpr int32_t kMagic = 0x67676d6c;

std::string extentsText(const std::vector<int64_t>& ne) {
    std::ostringstream s;
    s << '[';
    for (size_t i = 0; i < ne.size(); ++i) s << (i ? ", " : "") << ne[i];
    s << ']';
    return s.str();
}

class TensorChecker {
public:
    TensorChecker(const GgmlReader& reader, std::map<std::string, GgmlTensor>& tensors)
        : reader_(reader), tensors_(tensors) {}

    const GgmlTensor& get(const std::string& name, const std::vector<int64_t>& expected) {
        auto it = tensors_.find(name);
        if (it == tensors_.end()) reader_.fail("the required tensor '" + name + "' is missing");
        const GgmlTensor& t = it->second;
        std::vector<int64_t> actual(t.ne.begin(), t.ne.begin() + t.nDims);
        // Trailing extents of 1 are the same shape.
        std::vector<int64_t> a = actual, e = expected;
        while (a.size() > 1 && a.back() == 1) a.pop_back();
        while (e.size() > 1 && e.back() == 1) e.pop_back();
        if (a != e) {
            reader_.fail("tensor '" + name + "' has extents " + extentsText(actual) + ", expected " +
                         extentsText(expected));
        }
        return t;
    }

    // A small tensor read into floats (biases, norms, positions).
    std::vector<float> floats(const std::string& name, const std::vector<int64_t>& expected) {
        const GgmlTensor& t = get(name, expected);
        std::vector<float> out(size_t(t.elements()));
        if (t.type == GgmlType::f32) {
            std::memcpy(out.data(), t.data, out.size() * sizeof(float));
        } else {
            const auto& k = ggml::kernels();
            for (int64_t r = 0; r < t.rows(); ++r) k.toFloat(t.type, t.row(r), out.data() + r * t.ne[0], t.ne[0]);
        }
        return out;
    }

    // A bias of n values, stored either as [n] or as [1, n].
    std::vector<float> bias(const std::string& name, int64_t n) {
        auto it = tensors_.find(name);
        if (it != tensors_.end() && it->second.nDims == 2 && it->second.ne[0] == 1) return floats(name, {1, n});
        return floats(name, {n});
    }

    WhisperNorm norm(const std::string& prefix, int64_t n) {
        return {floats(prefix + ".weight", {n}), floats(prefix + ".bias", {n})};
    }

    WhisperLinear linear(const std::string& prefix, int64_t in, int64_t out, bool hasBias) {
        WhisperLinear l;
        l.weight = &get(prefix + ".weight", {in, out});
        if (hasBias) l.bias = floats(prefix + ".bias", {out});
        return l;
    }

    WhisperAttention attention(const std::string& prefix, int64_t inKV, int64_t n) {
        WhisperAttention a;
        a.query = linear(prefix + ".query", n, n, true);
        a.key = linear(prefix + ".key", inKV, n, false);
        a.value = linear(prefix + ".value", inKV, n, true);
        a.out = linear(prefix + ".out", n, n, true);
        return a;
    }

    // A convolution weight [taps, in, out] viewed as out rows of in*taps values.
    GgmlTensor conv(const std::string& name, int64_t in, int64_t out) {
        const GgmlTensor& t = get(name, {3, in, out});
        if (t.type != GgmlType::f32 && t.type != GgmlType::f16) {
            reader_.fail("tensor '" + name + "' has the type " + ggml::ggmlTypeName(t.type) +
                         "; convolution weights must be f32 or f16");
        }
        GgmlTensor v = t;
        v.nDims = 2;
        v.ne = {3 * in, out, 1, 1};
        return v;
    }

private:
    const GgmlReader& reader_;
    std::map<std::string, GgmlTensor>& tensors_;
};

}  // namespace

std::unique_ptr<WhisperModel> WhisperModel::load(const std::string& path) {
    ggml::logCpuPlanOnce();
    std::unique_ptr<WhisperModel> m(new WhisperModel());
    m->file_ = std::make_unique<ggml::MappedFile>(path);
    GgmlReader r(path, m->file_->data(), m->file_->size());

    const int32_t magic = r.readInt32("the file magic");
    if (magic != kMagic) {
        std::ostringstream s;
        s << "not a ggml Whisper model (magic 0x" << std::hex << uint32_t(magic) << ", expected 0x67676d6c)";
        r.fail(s.str());
    }
    auto& h = m->hparams_;
    h.nVocab = int32_t(r.readCount("n_vocab", 1 << 20));
    h.nAudioCtx = int32_t(r.readCount("n_audio_ctx", 1 << 16));
    h.nAudioState = int32_t(r.readCount("n_audio_state", 1 << 16));
    h.nAudioHead = int32_t(r.readCount("n_audio_head", 1024));
    h.nAudioLayer = int32_t(r.readCount("n_audio_layer", 1024));
    h.nTextCtx = int32_t(r.readCount("n_text_ctx", 1 << 16));
    h.nTextState = int32_t(r.readCount("n_text_state", 1 << 16));
    h.nTextHead = int32_t(r.readCount("n_text_head", 1024));
    h.nTextLayer = int32_t(r.readCount("n_text_layer", 1024));
    h.nMels = int32_t(r.readCount("n_mels", 1024));
    h.ftype = r.readInt32("ftype");

    if (h.nAudioCtx != 1500) {
        r.fail("n_audio_ctx is " + std::to_string(h.nAudioCtx) + "; Whisper models encode 30 s windows of 1500 positions");
    }
    if (h.nAudioState < 1 || h.nAudioHead < 1 || h.nAudioState % h.nAudioHead != 0) {
        r.fail("n_audio_state " + std::to_string(h.nAudioState) + " is not a multiple of n_audio_head " +
               std::to_string(h.nAudioHead));
    }
    if (h.nTextState < 1 || h.nTextHead < 1 || h.nTextState % h.nTextHead != 0) {
        r.fail("n_text_state " + std::to_string(h.nTextState) + " is not a multiple of n_text_head " +
               std::to_string(h.nTextHead));
    }
    if (h.nAudioLayer < 1 || h.nTextLayer < 1) r.fail("the model has no encoder or no decoder layers");
    if (h.nTextCtx < 8) r.fail("n_text_ctx is " + std::to_string(h.nTextCtx) + ", too small to decode");
    if (h.nMels < 1) r.fail("n_mels is 0");
    const auto special = WhisperSpecialTokens::forVocabularySize(h.nVocab);
    if (!special) r.fail("n_vocab is " + std::to_string(h.nVocab) + ", which is no Whisper vocabulary (51864, 51865 or 51866)");

    const int64_t filterRows = r.readCount("the mel filter count", 1024);
    const int64_t filterBins = r.readCount("the mel filter length", 4096);
    if (filterRows != h.nMels) {
        r.fail("the file has " + std::to_string(filterRows) + " mel filters but n_mels is " + std::to_string(h.nMels));
    }
    if (filterBins != 201) {
        r.fail("the mel filters have " + std::to_string(filterBins) + " bins, expected 201 (a 400-point FFT)");
    }
    m->melBins_ = int32_t(filterBins);
    m->melFilters_.resize(size_t(filterRows * filterBins));
    std::memcpy(m->melFilters_.data(), r.readBytes(filterRows * filterBins * 4, "the mel filters"),
                m->melFilters_.size() * sizeof(float));

    const int64_t tokens = r.readCount("the vocabulary size", h.nVocab);
    std::vector<std::string> pieces;
    pieces.reserve(size_t(tokens));
    for (int64_t i = 0; i < tokens; ++i) {
        const int64_t len = r.readCount("a vocabulary entry length", 1024);
        const uint8_t* p = r.readBytes(len, "a vocabulary entry");
        pieces.emplace_back(reinterpret_cast<const char*>(p), size_t(len));
    }
    m->vocabulary_ = WhisperVocabulary(std::move(pieces), *special, h.nVocab);

    m->tensors_ = r.readTensors();
    TensorChecker c(r, m->tensors_);
    const int64_t S = h.nAudioState, T = h.nTextState;

    m->conv1 = c.conv("encoder.conv1.weight", h.nMels, S);
    m->conv1Bias = c.bias("encoder.conv1.bias", S);
    m->conv2 = c.conv("encoder.conv2.weight", S, S);
    m->conv2Bias = c.bias("encoder.conv2.bias", S);
    m->encoderPosition = c.floats("encoder.positional_embedding", {S, h.nAudioCtx});
    for (int32_t i = 0; i < h.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        WhisperEncoderLayer l;
        l.attnLn = c.norm(p + ".attn_ln", S);
        l.attn = c.attention(p + ".attn", S, S);
        l.mlpLn = c.norm(p + ".mlp_ln", S);
        l.fc1 = c.linear(p + ".mlp.0", S, 4 * S, true);
        l.fc2 = c.linear(p + ".mlp.2", 4 * S, S, true);
        m->encoderLayers.push_back(std::move(l));
    }
    m->encoderLn = c.norm("encoder.ln_post", S);
    m->tokenEmbedding = &c.get("decoder.token_embedding.weight", {T, h.nVocab});
    m->decoderPosition = c.floats("decoder.positional_embedding", {T, h.nTextCtx});
    for (int32_t i = 0; i < h.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        WhisperDecoderLayer l;
        l.attnLn = c.norm(p + ".attn_ln", T);
        l.attn = c.attention(p + ".attn", T, T);
        l.crossLn = c.norm(p + ".cross_attn_ln", T);
        l.cross = c.attention(p + ".cross_attn", S, T);
        l.mlpLn = c.norm(p + ".mlp_ln", T);
        l.fc1 = c.linear(p + ".mlp.0", T, 4 * T, true);
        l.fc2 = c.linear(p + ".mlp.2", 4 * T, T, true);
        m->decoderLayers.push_back(std::move(l));
    }
    m->decoderLn = c.norm("decoder.ln", T);
    return m;
}

void WhisperModel::touchPages(ggml::ThreadPool& pool) const {
    const int64_t page = int64_t(::sysconf(_SC_PAGESIZE));
    const uint8_t* const data = file_->data();
    const int64_t pages = (file_->size() + page - 1) / page;
    std::atomic<uint8_t> sink{0};  // keeps the reads
    pool.parallelFor(pages, [&](int64_t b, int64_t e) {
        uint8_t x = 0;
        for (int64_t p = b; p < e; ++p) x ^= data[p * page];
        sink.fetch_xor(x, std::memory_order_relaxed);
    });
}

}  // namespace mb
