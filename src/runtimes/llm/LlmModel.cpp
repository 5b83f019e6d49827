/*
 * Loads a language model from a snapshot folder: it parses config.json, maps the tensor files,
 * checks the tensors the text model needs and leaves the weights ready to run. LlmModel::load
 * makes an empty model and hands it to LlmModelLoader, whose run goes through fixed stages, each
 * relying on what the one before left in the loader's maps. Norms and other small tensors are
 * converted to float vectors at once. The 4-bit matrices first point into the file mappings and
 * are then copied into one huge-page block, which the model's destructor releases. Problems with
 * the snapshot's contents are thrown as LlmError.
 */
#include "runtimes/llm/LlmModel.h"

#include "runtimes/ggml/HugePageAllocator.h"
#include "runtimes/llm/LlmError.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace mb::llm {

namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// Decodes element i of a bf16, f16 or f32 tensor. Bytes are fetched with memcpy since t.data need
// not be aligned for the type. The default branch yields 0, so vec rejects other types before it
// calls this.
float toFloat(const SafeTensor& t, int64_t i) {
    uint16_t h = 0;
    switch (t.type) {
    case TensorType::f32: {
        float f;
        std::memcpy(&f, t.data + 4 * i, 4);
        return f;
    }
    case TensorType::bf16: {
        std::memcpy(&h, t.data + 2 * i, 2);
        // bf16 is the upper half of a 32-bit float, so a shift restores it: 0x3F80 becomes
        // 0x3F800000, which is 1.0.
        const uint32_t u = uint32_t(h) << 16;
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    case TensorType::f16: {
        std::memcpy(&h, t.data + 2 * i, 2);
        const uint32_t sign = uint32_t(h & 0x8000) << 16, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
        // Zero and subnormals have no implicit leading 1; their value is the mantissa times 2^-24.
        if (exp == 0) return (sign ? -1.0f : 1.0f) * std::ldexp(float(man), -24);
        // NaN also comes out as an infinity here. The difference does not matter to vec, which
        // refuses any value that is not finite.
        if (exp == 31) return sign ? -INFINITY : INFINITY;
        // 112 is the difference of the exponent biases, 127 - 15, and 13 the difference of the
        // mantissa widths, 23 - 10. For 0x3C00 the exponent 15 becomes 127 and the mantissa stays
        // 0, giving 1.0.
        const uint32_t u = sign | ((exp + 112) << 23) | (man << 13);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    default: return 0.0f;
    }
}

// Reads a whole JSON file into memory, up to and including 64 MiB. The name serves only the error
// messages.
QByteArray readSmallFile(const std::filesystem::path& path, const std::string& name) {
    QFile f(QString::fromStdString(path.string()));
    if (!f.exists()) throw LlmError(name + ": missing from the snapshot folder");
    if (!f.open(QIODevice::ReadOnly)) throw LlmError(name + ": cannot be read");
    if (f.size() > (64 << 20)) throw LlmError(name + ": too large");
    return f.readAll();
}

}  // namespace

// Builds an LlmModel from the files of one snapshot.
class LlmModelLoader {
public:
    LlmModelLoader(LlmModel& m, const std::filesystem::path& folder) : m_(m), folder_(folder) {}

    // The order matters: the config supplies the shapes readWeights checks, openFiles fills
    // tensors_ before choosePrefix looks through it, and copyMatrices needs both the matrix
    // pointers and the used_ list that readWeights leaves behind.
    void run(const LlmModel::Progress& progress) {
        m_.folder_ = folder_;
        m_.config_ = LlmConfig::parse(readSmallFile(folder_ / "config.json", "config.json"), "config.json");
        openFiles();
        choosePrefix();
        readWeights();
        copyMatrices(progress);
    }

private:
    void openFiles() {
        const auto index = folder_ / "model.safetensors.index.json";
        if (std::filesystem::exists(index)) {
            indexName_ = "model.safetensors.index.json";
            const QJsonDocument doc = QJsonDocument::fromJson(readSmallFile(index, indexName_));
            const QJsonObject map = doc.object().value("weight_map").toObject();
            // JSON that does not parse gives an empty object, so it ends up here as well.
            if (map.isEmpty()) throw LlmError(indexName_ + ": has no weight_map");
            std::set<std::string> shards;
            for (auto it = map.begin(); it != map.end(); ++it) {
                const std::string shard = it.value().toString().toStdString();
                // A shard must be a plain file name inside the snapshot folder. A value that is
                // not a JSON string converts to an empty one and is refused too.
                if (shard.empty() || shard.find('/') != std::string::npos || shard.find("..") != std::string::npos)
                    throw LlmError(indexName_ + ": names a bad shard for " + it.key().toStdString());
                shards.insert(shard);
                indexed_[it.key().toStdString()] = shard;
            }
            // All shards are looked for before the first is opened, so an incomplete download is
            // reported without mapping anything.
            for (const std::string& shard : shards) {
                if (!std::filesystem::exists(folder_ / shard))
                    throw LlmError(indexName_ + ": names shard " + shard + ", which is missing");
            }
            for (const std::string& shard : shards) open(shard);
        } else {
            indexName_ = "model.safetensors";
            if (!std::filesystem::exists(folder_ / "model.safetensors"))
                throw LlmError("model.safetensors: missing from the snapshot folder (and there is no index)");
            open("model.safetensors");
        }
    }

    void open(const std::string& shard) {
        // The files are held by unique_ptr, so growing files_ does not move them and the tensor
        // pointers collected below stay valid for as long as the model lives.
        m_.files_.push_back(std::make_unique<SafetensorsFile>((folder_ / shard).string(), shard));
        for (const auto& [name, t] : m_.files_.back()->tensors()) {
            if (!tensors_.emplace(name, &t).second) throw LlmError(shard + ": tensor " + name + " is also in another shard");
        }
    }

    // Finds out whether the text model is nested inside a larger one. If a single name starts with
    // "language_model.model.", need("model.norm.weight") looks up
    // "language_model.model.norm.weight"; otherwise the name is used as it is.
    void choosePrefix() {
        for (const auto& [name, t] : tensors_) {
            if (name.rfind("language_model.model.", 0) == 0) {
                prefix_ = "language_model.";
                return;
            }
        }
        prefix_ = "";
    }

    // Looks a tensor up without recording it as used, and returns null when it is absent; matrix
    // uses this to probe for .scales.
    const SafeTensor* find(const std::string& name) const {
        const auto it = tensors_.find(prefix_ + name);
        return it == tensors_.end() ? nullptr : it->second;
    }

    // Returns a required tensor and records it in used_, from which copyMatrices later finds the
    // tensor behind a pointer. A missing tensor is blamed on the shard if the index lists it, and
    // on the index or single file if not.
    const SafeTensor& need(const std::string& name) {
        const SafeTensor* t = find(name);
        if (!t) {
            const auto in = indexed_.find(prefix_ + name);
            if (in != indexed_.end())
                throw LlmError(in->second + ": has no tensor " + prefix_ + name + ", which the index places there");
            throw LlmError(indexName_ + ": has no tensor " + prefix_ + name);
        }
        const auto in = indexed_.find(t->name);
        // With an index present, the tensor must also be in the shard the index names. Without
        // one, indexed_ is empty and the check is skipped.
        if (!indexed_.empty() && (in == indexed_.end() || in->second != t->file))
            throw LlmError(indexName_ + ": does not place tensor " + t->name + " in " + t->file);
        used_.push_back(t);
        return *t;
    }

    void expect(const SafeTensor& t, TensorType type, const char* dtype, const std::vector<int64_t>& shape) {
        if (t.type != type) throw LlmError(t.file + ": tensor " + t.name + " has dtype " + t.dtype + ", expected " + dtype);
        if (t.shape != shape)
            throw LlmError(t.file + ": tensor " + t.name + " has shape " + shapeText(t.shape) + ", expected " + shapeText(shape));
    }

    // Describes one 4-bit matrix by its three tensors. Eight codes fit a U32 and 64 columns share
    // a scale and a bias, so 2048 columns mean 256 words and 32 scales per row. The pointers lead
    // into the file mapping until copyMatrices replaces them.
    ggml::AffineMatrix matrix(const std::string& base, int64_t rows, int64_t cols) {
        if (!find(base + ".scales"))
            throw LlmError(indexName_ + ": tensor " + prefix_ + base +
                           " is not 4-bit quantised (has no .scales); only 4-bit MLX snapshots are supported");
        const SafeTensor& w = need(base + ".weight");
        const SafeTensor& s = need(base + ".scales");
        const SafeTensor& b = need(base + ".biases");
        expect(w, TensorType::u32, "U32", {rows, cols / 8});
        expect(s, TensorType::bf16, "BF16", {rows, cols / 64});
        expect(b, TensorType::bf16, "BF16", {rows, cols / 64});
        ggml::AffineMatrix m;
        m.codes = w.data;
        m.scales = s.data;
        m.biases = b.data;
        m.rows = rows;
        m.cols = cols;
        m_.weightBytes_ += m.bytes();
        return m;
    }

    // Converts a float tensor to a vector, adding a constant to each value: a norm weight stored
    // as 0.25 with add = 1 is kept as 1.25. The finite check comes after the addition, so it
    // covers the value that is kept.
    std::vector<float> vec(const std::string& name, const std::vector<int64_t>& shape, float add = 0.0f) {
        const SafeTensor& t = need(name);
        if (t.type != TensorType::bf16 && t.type != TensorType::f16 && t.type != TensorType::f32)
            throw LlmError(t.file + ": tensor " + t.name + " has dtype " + t.dtype + ", expected a float type");
        if (t.shape != shape)
            throw LlmError(t.file + ": tensor " + t.name + " has shape " + shapeText(t.shape) + ", expected " + shapeText(shape));
        std::vector<float> out(size_t(t.elements()));
        for (int64_t i = 0; i < t.elements(); ++i) {
            out[size_t(i)] = toFloat(t, i) + add;
            if (!std::isfinite(out[size_t(i)])) throw LlmError(t.file + ": tensor " + t.name + " holds a value that is not finite");
        }
        return out;
    }

    void readWeights() {
        const LlmConfig& c = m_.config_;
        const bool gemma = c.family == LlmFamily::gemma3;
        // Gemma stores its norms zero-centred; Qwen3.5's MLX conversion has already added the 1.
        const float shift = gemma ? 1.0f : 0.0f;
        const int64_t D = c.hidden;
        m_.embedding_ = matrix("model.embed_tokens", c.vocab, D);
        // matrix has just counted the embedding, but as an input lookup a step reads a single row
        // of it. It is taken off here and counted again below only if it doubles as the output
        // projection.
        m_.weightBytes_ -= m_.embedding_.bytes();
        m_.untied_ = !c.tied;
        if (m_.untied_) m_.lmHead_ = matrix("lm_head", c.vocab, D);
        else m_.weightBytes_ += m_.embedding_.bytes();
        m_.finalNorm_ = vec("model.norm.weight", {D}, shift);
        for (int64_t i = 0; i < c.layers; ++i) {
            const std::string p = "model.layers." + std::to_string(i) + ".";
            LlmLayer L;
            L.kind = c.layerKinds[size_t(i)];
            L.inputNorm = vec(p + "input_layernorm.weight", {D}, shift);
            L.postAttentionNorm = vec(p + "post_attention_layernorm.weight", {D}, shift);
            if (gemma) {
                L.preFeedforwardNorm = vec(p + "pre_feedforward_layernorm.weight", {D}, shift);
                L.postFeedforwardNorm = vec(p + "post_feedforward_layernorm.weight", {D}, shift);
            }
            L.gate = matrix(p + "mlp.gate_proj", c.intermediate, D);
            L.up = matrix(p + "mlp.up_proj", c.intermediate, D);
            L.down = matrix(p + "mlp.down_proj", D, c.intermediate);
            if (L.kind == LlmLayerKind::linearAttention) {
                const int64_t Hv = c.linearValueHeads, Dv = c.linearValueDim, C = c.convDim(), K = c.convKernel;
                L.qkv = matrix(p + "linear_attn.in_proj_qkv", C, D);
                L.z = matrix(p + "linear_attn.in_proj_z", c.valueDim(), D);
                L.b = matrix(p + "linear_attn.in_proj_b", Hv, D);
                L.a = matrix(p + "linear_attn.in_proj_a", Hv, D);
                L.out = matrix(p + "linear_attn.out_proj", D, c.valueDim());
                const SafeTensor& conv = need(p + "linear_attn.conv1d.weight");
                // Caught before vec so that the message can name the cause instead of just two
                // shapes. With a kernel of 1 both layouts have the same shape, so there is nothing
                // to tell apart.
                if (conv.shape.size() == 3 && conv.shape[1] == 1 && conv.shape[2] == K && K != 1)
                    throw LlmError(conv.file + ": tensor " + conv.name +
                                   " is in the unconverted [channels, 1, taps] layout; an MLX snapshot stores [channels, taps, 1]");
                // Stored [channel][tap]; kept [tap][channel] so a step runs along the channels.
                const std::vector<float> conv1d = vec(p + "linear_attn.conv1d.weight", {C, K, 1});
                L.conv.resize(conv1d.size());
                // With C = 6 channels and K = 4 taps, channel 2 of tap 1 moves from index 2 * 4 +
                // 1 = 9 to 1 * 6 + 2 = 8.
                for (int64_t ch = 0; ch < C; ++ch)
                    for (int64_t j = 0; j < K; ++j) L.conv[size_t(j * C + ch)] = conv1d[size_t(ch * K + j)];
                L.dtBias = vec(p + "linear_attn.dt_bias", {Hv});
                L.decayRate = vec(p + "linear_attn.A_log", {Hv});
                for (float& v : L.decayRate) v = std::exp(v);
                L.gatedNorm = vec(p + "linear_attn.norm.weight", {Dv});
            } else {
                const int64_t H = c.heads, KV = c.kvHeads, hd = c.headDim;
                // Outside Gemma the projection is twice as wide, as it yields a gate value beside
                // each query value.
                L.q = matrix(p + "self_attn.q_proj", gemma ? H * hd : 2 * H * hd, D);
                L.k = matrix(p + "self_attn.k_proj", KV * hd, D);
                L.v = matrix(p + "self_attn.v_proj", KV * hd, D);
                L.o = matrix(p + "self_attn.o_proj", D, H * hd);
                L.qNorm = vec(p + "self_attn.q_norm.weight", {hd}, shift);
                L.kNorm = vec(p + "self_attn.k_norm.weight", {hd}, shift);
            }
            m_.layers_.push_back(std::move(L));
        }
    }

    // Every 4-bit matrix of the model, embedding and output projection included.
    std::vector<ggml::AffineMatrix*> matrices() {
        // These pointers reach into m_.layers_, so the list may be made only once readWeights has
        // added the last layer.
        std::vector<ggml::AffineMatrix*> all{&m_.embedding_};
        if (m_.untied_) all.push_back(&m_.lmHead_);
        for (LlmLayer& L : m_.layers_)
            for (ggml::AffineMatrix* w : {&L.gate, &L.up, &L.down, &L.q, &L.k, &L.v, &L.o, &L.qkv, &L.z, &L.b, &L.a, &L.out})
                if (w->codes) all.push_back(w);
        return all;
    }

    // Reads the matrices' tensors from their files into one block of the process's own memory
    // on huge pages, and points the matrices there. A decode step streams every weight once:
    // through the page cache's small pages (each a translation of its own, on a virtual
    // machine a costly one) the same reads run up to a fifth slower. The mapping's pages of
    // these tensors are never touched, so they count once, here.
    void copyMatrices(const LlmModel::Progress& progress) {
        // Tensors that start at one place share one copy, of the longest of them: the header
        // may lay one over another, and each must find its whole extent in its copy.
        std::map<const uint8_t*, const SafeTensor*> byData;
        for (const SafeTensor* t : used_) {
            if (t->bytes <= 0) continue;
            const auto [it, fresh] = byData.emplace(t->data, t);
            if (!fresh && t->bytes > it->second->bytes) it->second = t;
        }
        const std::vector<ggml::AffineMatrix*> all = matrices();
        std::set<const SafeTensor*> sources;
        // Goes from pointers back to tensors. The set keeps a tensor shared by several matrices
        // from being given space twice.
        for (const ggml::AffineMatrix* w : all)
            for (const uint8_t* part : {w->codes, w->scales, w->biases}) sources.insert(byData.at(part));
        std::map<const SafeTensor*, size_t> at;
        size_t blockBytes = 0, total = 0;
        for (const auto& file : m_.files_) {
            for (const auto& [name, t] : file->tensors()) {
                if (!sources.count(&t)) continue;
                at[&t] = blockBytes;
                // Rounds up to a multiple of 64: 100 bytes take 128, while 128 stay 128. total
                // leaves the padding out so that the reported fraction ends at exactly 1.
                blockBytes += (size_t(t.bytes) + 63) / 64 * 64;  // each tensor on a cache line of its own
                total += size_t(t.bytes);
            }
        }
        // Stored in the model right away, so that its destructor frees the block if a read below
        // throws.
        m_.matrixBlock_ = static_cast<uint8_t*>(ggml::allocateHugePages(blockBytes));
        m_.matrixBlockBytes_ = blockBytes;
        size_t done = 0, lastReport = 0;
        for (const auto& file : m_.files_) {
            ShardReader reader(*file);
            for (const auto& [name, t] : file->tensors()) {
                if (!sources.count(&t)) continue;
                reader.read(t, m_.matrixBlock_ + at[&t]);
                done += size_t(t.bytes);
                // Reports after more than 16 MiB since the last report, and once more at the end.
                if (progress && (done - lastReport > (16u << 20) || done == total)) {
                    lastReport = done;
                    progress(double(done) / double(total));
                }
            }
        }
        // Both maps are keyed by what the mapping held, so a pointer can be translated only once;
        // a pointer already moved into the block would not be found.
        auto moved = [&](const uint8_t* p) { return m_.matrixBlock_ + at.at(byData.at(p)); };
        for (ggml::AffineMatrix* w : all) {
            w->codes = moved(w->codes);
            w->scales = moved(w->scales);
            w->biases = moved(w->biases);
        }
    }

    // Reads tensors of one shard straight from the file, past its mapping.
    class ShardReader {
    public:
        // The leading :: is needed, since the loader's own open would otherwise be found first. If
        // opening fails the constructor throws, the destructor does not run, and there is no
        // descriptor to close.
        explicit ShardReader(const SafetensorsFile& file)
            : file_(file), fd_(::open(file.mapping().path().c_str(), O_RDONLY | O_CLOEXEC)) {
            if (fd_ < 0) fail(std::strerror(errno));
        }
        ~ShardReader() { ::close(fd_); }
        ShardReader(const ShardReader&) = delete;
        ShardReader& operator=(const ShardReader&) = delete;

        void read(const SafeTensor& t, uint8_t* into) {
            // The tensor's distance from the start of the mapping is also its offset in the file.
            int64_t offset = t.data - file_.mapping().data(), left = t.bytes;
            while (left > 0) {
                // pread may return less than asked for, so the loop advances by what arrived.
                // Requests are capped at 64 MiB, and one interrupted by a signal is repeated.
                const ssize_t n = ::pread(fd_, into, size_t(std::min<int64_t>(left, 64 << 20)), off_t(offset));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fail(std::strerror(errno));
                if (n == 0) fail("it ended before tensor " + t.name);  // shortened since it was opened
                into += n;
                offset += n;
                left -= n;
            }
        }

    private:
        [[noreturn]] void fail(const std::string& why) const { throw LlmError(file_.name() + ": cannot be read (" + why + ")"); }

        const SafetensorsFile& file_;
        int fd_;
    };

    LlmModel& m_;
    std::filesystem::path folder_;
    // The file blamed when a tensor is absent: the index, or model.safetensors if there is none.
    std::string indexName_;
    std::string prefix_;
    // Full tensor names, prefix included, to tensors owned by m_.files_.
    std::map<std::string, const SafeTensor*> tensors_;
    std::map<std::string, std::string> indexed_;
    // Tensors handed out by need, float ones included; one can appear twice, as the convolution
    // weight does.
    std::vector<const SafeTensor*> used_;
};

// Also runs for a model whose load failed before the block was allocated, and then passes null and
// 0.
LlmModel::~LlmModel() { ggml::releaseHugePages(matrixBlock_, matrixBlockBytes_); }

// If run throws, the half-filled model is destroyed on the way out, so callers see a complete
// model or an exception.
std::shared_ptr<const LlmModel> LlmModel::load(const std::filesystem::path& folder, const Progress& progress) {
    auto model = std::make_shared<LlmModel>();
    LlmModelLoader(*model, folder).run(progress);
    return model;
}

}  // namespace mb::llm
