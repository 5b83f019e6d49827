/*
 * Writes a snapshot folder with random weights in the layout LlmModel::load reads, for a model of
 * a given shape. writeLlmSnapshot writes config.json, then lists the tensors in a Builder, which
 * at first records just names, shapes and fill functions. Builder::write divides that list into
 * shards and generates the bytes one tensor at a time, so even a large model needs memory for only
 * its biggest tensor. Each tensor's random stream is seeded from the snapshot's seed and its own
 * name, so its contents depend on neither its position nor the number of shards. Tokenizer,
 * generation and chat template files follow on request.
 */
#include "runtimes/llm/LlmSnapshotWriter.h"

#include "runtimes/llm/LlmError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mb::llm {

namespace {

// splitmix64: fast and good enough for random weights.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits divided by 2^53, which a double holds exactly; the result is at least 0 and
    // below 1.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Box-Muller transform: two uniform draws give one normal value. The floor of 1e-12 keeps log
    // away from 0 and limits the result to about 7.4 in magnitude.
    double normal() {
        const double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// Rounds a float to bf16, ties going to the even neighbour. The added amount is 0x7FFF, or 0x8000
// if the kept half is odd: 0x3F808000 lies halfway and goes down to 0x3F80, while 0x3F818000 goes
// up to 0x3F82.
uint16_t bf16(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return uint16_t((u + 0x7FFF + ((u >> 16) & 1)) >> 16);
}

// A tensor to be written later. fill receives a zeroed buffer of exactly bytes bytes and must set
// its contents without resizing it.
struct Entry {
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    int64_t bytes;
    std::function<void(Random&, std::vector<uint8_t>&)> fill;
};

// An empty shape gives 1, the element count of a scalar.
int64_t product(const std::vector<int64_t>& s) {
    int64_t n = 1;
    for (int64_t d : s) n *= d;
    return n;
}

class Builder {
public:
    explicit Builder(uint32_t seed) : seed_(seed) {}

    // A quantised linear map [rows, cols], weights of about 1/sqrt(cols).
    void matrix(const std::string& base, int64_t rows, int64_t cols) {
        // With 256 columns the weights spread by about 1/16, so a product with the matrix keeps
        // roughly the scale of its input. The columns must be a multiple of 64, or the divisions
        // below drop the remainder.
        const float spread = float(1.0 / std::sqrt(double(cols)));
        add(base + ".weight", "U32", {rows, cols / 8}, [rows, cols](Random& r, std::vector<uint8_t>& out) {
            // One 64-bit draw supplies 16 codes. A 2 x 128 matrix takes 16 draws, or 128 bytes,
            // which matches its 2 x 16 U32 words.
            for (int64_t i = 0; i < rows * cols / 16; ++i) {
                const uint64_t v = r.next();
                std::memcpy(out.data() + 8 * i, &v, 8);
            }
        });
        // Codes of 0..15 have a spread of about 4.6; the bias centres them.
        add(base + ".scales", "BF16", {rows, cols / 64}, [spread](Random& r, std::vector<uint8_t>& out) {
            for (size_t i = 0; i < out.size() / 2; ++i) {
                // The factor runs from 0.5 to 1.5 and averages 1, so scales differ between groups
                // while the mean stays at spread / 4.6.
                const uint16_t s = bf16(float(spread / 4.6 * (0.5 + r.uniform())));
                std::memcpy(out.data() + 2 * i, &s, 2);
            }
        });
        add(base + ".biases", "BF16", {rows, cols / 64}, [spread](Random& r, std::vector<uint8_t>& out) {
            for (size_t i = 0; i < out.size() / 2; ++i) {
                // 7.5 is the middle of the codes 0..15, so at the mean scale a group centres on
                // zero. For 256 columns the bias is about -0.102, with a random shift of 0.0125
                // standard deviation on top.
                const uint16_t b = bf16(float(-7.5 * spread / 4.6 + 0.2 * spread * r.normal()));
                std::memcpy(out.data() + 2 * i, &b, 2);
            }
        });
    }

    // A float tensor of mean + spread * normal values.
    void floats(const std::string& name, const char* dtype, const std::vector<int64_t>& shape, double mean,
                double spread, bool logUniform = false) {
        // dtype must be F32 or BF16. add makes its own test for the element size, and another name
        // would be counted as four bytes per element there but filled as two-byte values here.
        const bool f32 = std::string(dtype) == "F32";
        add(name, dtype, shape, [=](Random& r, std::vector<uint8_t>& out) {
            const size_t n = out.size() / (f32 ? 4 : 2);
            for (size_t i = 0; i < n; ++i) {
                // The logUniform form ignores mean and spread: it gives the logarithm of a value
                // between 1 and 16, so that exp of it is uniform in that range.
                const float v = logUniform ? float(std::log(1.0 + 15.0 * r.uniform())) : float(mean + spread * r.normal());
                if (f32) std::memcpy(out.data() + 4 * i, &v, 4);
                else {
                    const uint16_t h = bf16(v);
                    std::memcpy(out.data() + 2 * i, &h, 2);
                }
            }
        });
    }

    // Assigns the tensors to shards in the order they were added, writes the shards and then the
    // index. The index is written for a single shard too, so the loader takes its index path in
    // that case as well.
    void write(const std::filesystem::path& folder, int shards) {
        // At least one shard, and no more than there are tensors.
        shards = std::max(1, std::min<int>(shards, int(entries_.size())));
        int64_t total = 0;
        for (const Entry& e : entries_) total += e.bytes;
        std::vector<std::vector<const Entry*>> parts(static_cast<size_t>(shards));
        // Rounded up, so that dividing a position in the data by it gives a shard number. For 100
        // bytes in 3 shards the share is 34, and tensors of 40, 40 and 20 bytes start at 0, 40 and
        // 80 and go to shards 0, 1 and 2.
        const int64_t share = (total + shards - 1) / shards;
        int64_t done = 0;
        for (const Entry& e : entries_) {
            // A tensor goes where its first byte falls and is not split. One larger than the share
            // can leave the next shard without tensors; that file is still written, but the index
            // does not mention it.
            const size_t s = std::min<size_t>(size_t(shards - 1), size_t(done / share));
            parts[s].push_back(&e);
            done += e.bytes;
        }
        QJsonObject weightMap;
        for (int s = 0; s < shards; ++s) {
            char name[64];
            // File names count from 1, as in model-00001-of-00002.safetensors.
            std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", s + 1, shards);
            const std::string file = shards == 1 ? "model.safetensors" : name;
            writeShard(folder / file, parts[size_t(s)]);
            for (const Entry* e : parts[size_t(s)]) weightMap.insert(QString::fromStdString(e->name), QString::fromStdString(file));
        }
        QJsonObject index{{"metadata", QJsonObject{{"total_size", double(total)}}}, {"weight_map", weightMap}};
        writeText(folder / "model.safetensors.index.json", QJsonDocument(index).toJson().toStdString());
    }

    static void writeText(const std::filesystem::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        // A failed open leaves the stream in a failed state, so this one test covers opening as
        // well as writing.
        if (!out) throw LlmError(path.string() + ": cannot be written");
    }

private:
    void add(std::string name, const char* dtype, std::vector<int64_t> shape,
             std::function<void(Random&, std::vector<uint8_t>&)> fill) {
        const int64_t size = std::string(dtype) == "BF16" ? 2 : 4;
        // Computed before the shape is moved into the entry on the next line.
        const int64_t bytes = product(shape) * size;
        entries_.push_back({std::move(name), dtype, std::move(shape), bytes, std::move(fill)});
    }

    // Writes one safetensors file: an 8-byte header length, the JSON header, then the tensors'
    // bytes back to back. The header is built completely from the recorded sizes before any data
    // is generated.
    void writeShard(const std::filesystem::path& path, const std::vector<const Entry*>& entries) {
        QJsonObject header{{"__metadata__", QJsonObject{{"format", "mlx"}}}};
        // Offsets count from the end of the header. QJsonObject sorts its keys, so the header's
        // order differs from the data's; the offsets hold only because the loop that writes the
        // data goes through entries in this same order.
        int64_t offset = 0;
        for (const Entry* e : entries) {
            QJsonArray shape;
            for (int64_t d : e->shape) shape.append(double(d));
            header.insert(QString::fromStdString(e->name),
                          QJsonObject{{"dtype", QString::fromStdString(e->dtype)},
                                      {"shape", shape},
                                      {"data_offsets", QJsonArray{double(offset), double(offset + e->bytes)}}});
            offset += e->bytes;
        }
        // Spaces are added until the data starts at a multiple of 8, which JSON allows after its
        // last brace. A header of 61 characters gets 3, putting the data at 8 + 64 = 72.
        std::string json = QJsonDocument(header).toJson(QJsonDocument::Compact).toStdString();
        while ((8 + json.size()) % 8 != 0) json += ' ';
        std::ofstream out(path, std::ios::binary);
        // Taken after the padding, since the length has to include the added spaces.
        const uint64_t n = json.size();
        char length[8];
        // Least significant byte first, whatever the byte order of the machine.
        for (int i = 0; i < 8; ++i) length[i] = char((n >> (8 * i)) & 0xFF);
        out.write(length, 8);
        out << json;
        std::vector<uint8_t> buffer;
        for (const Entry* e : entries) {
            // The buffer keeps its capacity between tensors, so it grows only when a larger one
            // comes along.
            buffer.assign(size_t(e->bytes), 0);
            // A fresh generator per tensor makes its contents independent of the others. They
            // repeat between runs only where std::hash gives the same value for the name.
            Random r{seed_ * 0x100000001B3ull ^ std::hash<std::string>{}(e->name)};
            e->fill(r, buffer);
            out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
        }
        if (!out) throw LlmError(path.string() + ": cannot be written");
    }

    uint32_t seed_;
    std::vector<Entry> entries_;
};

// The last layer of each group has full attention: with an interval of 4 these are layers 3, 7, 11
// and so on. The interval must not be 0. writeLlmSnapshot repeats the test when it picks a layer's
// tensors, and the two have to agree or the loader asks for tensors that are not there.
QJsonArray layerTypes(const LlmSnapshotShape& s) {
    QJsonArray types;
    const bool qwen = s.family == LlmFamily::qwen35;
    for (int64_t i = 0; i < s.layers; ++i) {
        const bool full = (i + 1) % (qwen ? s.fullAttentionInterval : s.slidingPattern) == 0;
        types.append(full ? "full_attention" : (qwen ? "linear_attention" : "sliding_attention"));
    }
    return types;
}

void writeTextFiles(const std::filesystem::path& folder) {
    // The printable stand-ins byte-level tokenizers use for the bytes.
    QJsonObject vocab;
    int next = 0;
    for (int b = 0; b < 256; ++b) {
        // Printable bytes stand for themselves. The rest are numbered from U+0100 in byte order,
        // so byte 0 becomes U+0100 and the space, the 33rd of them, U+0120. 0xAD is left out
        // because a soft hyphen is invisible.
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE);
        const char32_t cp = printable ? char32_t(b) : char32_t(0x100 + next++);
        // A token's id is the byte's value. With no merges in the model below, ordinary text
        // becomes one token per byte.
        vocab.insert(QString::fromUcs4(&cp, 1), b);
    }
    QJsonArray added;
    // Their ids follow the 256 bytes: 256, 257 and 258. The generation config below refers to them
    // by number, so the order here matters.
    const char* markers[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
    for (int i = 0; i < 3; ++i)
        added.append(QJsonObject{{"id", 256 + i}, {"content", markers[i]}, {"single_word", false}, {"lstrip", false},
                                 {"rstrip", false}, {"normalized", false}, {"special", true}});
    const QString regex = QStringLiteral(
        "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?[\\p{L}\\p{M}]+|\\p{N}| ?[^\\s\\p{L}\\p{M}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+");
    const QJsonObject tokenizer{
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", QJsonObject{{"type", "NFC"}}},
        {"pre_tokenizer",
         QJsonObject{{"type", "Sequence"},
                     {"pretokenizers",
                      QJsonArray{QJsonObject{{"type", "Split"},
                                             {"pattern", QJsonObject{{"Regex", regex}}},
                                             {"behavior", "Isolated"},
                                             {"invert", false}},
                                 QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false},
                                             {"use_regex", false}}}}}},
        {"decoder", QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model", QJsonObject{{"type", "BPE"}, {"unk_token", QJsonValue()}, {"byte_fallback", false},
                              {"ignore_merges", false}, {"vocab", vocab}, {"merges", QJsonArray{}}}}};
    Builder::writeText(folder / "tokenizer.json", QJsonDocument(tokenizer).toJson().toStdString());
    Builder::writeText(folder / "tokenizer_config.json",
                       QJsonDocument(QJsonObject{{"eos_token", "<|im_end|>"}, {"pad_token", "<|endoftext|>"},
                                                 {"bos_token", QJsonValue()}, {"add_bos_token", false}})
                           .toJson()
                           .toStdString());
    // Generation may stop at the end of a turn (258) or at the end of the text (256).
    Builder::writeText(folder / "generation_config.json",
                       QJsonDocument(QJsonObject{{"eos_token_id", QJsonArray{258, 256}}}).toJson().toStdString());
    // Puts each message between start and end markers, with the role on the first line. If
    // thinking is switched off, the generation prompt already contains an empty, closed thinking
    // block, so the reply starts after it. The doubled backslashes leave \n for the template
    // engine to interpret.
    Builder::writeText(folder / "chat_template.jinja",
                       "{%- for message in messages %}"
                       "{{- '<|im_start|>' + message.role + '\\n' + (message.content | trim) + '<|im_end|>\\n' }}"
                       "{%- endfor %}"
                       "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
                       "{%- if enable_thinking is defined and enable_thinking is false %}{{- '<think>\\n\\n</think>\\n\\n' }}{%- endif %}"
                       "{%- endif %}");
}

}  // namespace

LlmSnapshotShape LlmSnapshotShape::tinyQwen35() { return LlmSnapshotShape{}; }

LlmSnapshotShape LlmSnapshotShape::tinyGemma3() {
    LlmSnapshotShape s;
    s.family = LlmFamily::gemma3;
    s.layers = 6;
    // Makes the writer add a separate lm_head, so that loading this shape takes the untied path.
    s.tied = false;
    return s;
}

// Here 8 heads of 256 give 2048, equal to the hidden size; the presets below do not have that
// property. The linear layers' combined projection is 2 * 2048 + 2048 = 6144 wide.
LlmSnapshotShape LlmSnapshotShape::qwen35_2B() {
    LlmSnapshotShape s;
    s.hidden = 2048, s.layers = 24, s.intermediate = 6144, s.heads = 8, s.kvHeads = 2, s.headDim = 256;
    s.vocab = 248320, s.linearKeyHeads = 16, s.linearValueHeads = 16, s.linearKeyDim = 128, s.linearValueDim = 128;
    return s;
}

LlmSnapshotShape LlmSnapshotShape::qwen35_4B() {
    // Head sizes, key heads and vocabulary carry over from the smaller shape, so changing those
    // there changes this one too. The attention width becomes 16 * 256 = 4096, more than the
    // hidden size of 2560.
    LlmSnapshotShape s = qwen35_2B();
    s.hidden = 2560, s.layers = 32, s.intermediate = 9216, s.heads = 16, s.kvHeads = 4, s.linearValueHeads = 32;
    return s;
}

LlmSnapshotShape LlmSnapshotShape::gemma3_4B() {
    LlmSnapshotShape s;
    s.family = LlmFamily::gemma3;
    // The attention width is 8 * 256 = 2048, less than the hidden size. Widths used as matrix
    // columns (hidden, intermediate, heads times headDim) have to remain multiples of 64.
    s.hidden = 2560, s.layers = 34, s.intermediate = 10240, s.heads = 8, s.kvHeads = 4, s.headDim = 256;
    s.vocab = 262208, s.slidingWindow = 1024, s.slidingPattern = 6, s.ropeTheta = 1e6, s.queryPreAttnScalar = 256;
    return s;
}

void writeLlmSnapshot(const std::filesystem::path& folder, const LlmSnapshotShape& s) {
    std::error_code ec;
    // With ec passed, this does not throw. A folder that could not be created shows up as an
    // LlmError when config.json is written.
    std::filesystem::create_directories(folder, ec);
    const bool qwen = s.family == LlmFamily::qwen35;
    QJsonObject text{{"hidden_size", double(s.hidden)},
                     {"num_hidden_layers", double(s.layers)},
                     {"intermediate_size", double(s.intermediate)},
                     {"num_attention_heads", double(s.heads)},
                     {"num_key_value_heads", double(s.kvHeads)},
                     {"head_dim", double(s.headDim)},
                     {"vocab_size", double(s.vocab)},
                     {"rms_norm_eps", 1e-6},
                     {"tie_word_embeddings", s.tied},
                     {"layer_types", layerTypes(s)}};
    QJsonObject top;
    if (qwen) {
        text.insert("model_type", "qwen3_5_text");
        text.insert("attn_output_gate", true);
        text.insert("full_attention_interval", double(s.fullAttentionInterval));
        text.insert("linear_num_key_heads", double(s.linearKeyHeads));
        text.insert("linear_num_value_heads", double(s.linearValueHeads));
        text.insert("linear_key_head_dim", double(s.linearKeyDim));
        text.insert("linear_value_head_dim", double(s.linearValueDim));
        text.insert("linear_conv_kernel_dim", double(s.convKernel));
        text.insert("rope_parameters", QJsonObject{{"rope_type", "default"},
                                                   {"rope_theta", s.ropeTheta},
                                                   {"partial_rotary_factor", s.partialRotary},
                                                   {"mrope_section", QJsonArray{11, 11, 10}},
                                                   {"mrope_interleaved", true}});
        top.insert("model_type", "qwen3_5");
        top.insert("architectures", QJsonArray{"Qwen3_5ForConditionalGeneration"});
    } else {
        text.insert("model_type", "gemma3_text");
        text.insert("rope_theta", s.ropeTheta);
        text.insert("rope_local_base_freq", s.ropeLocalTheta);
        text.insert("rope_scaling", QJsonObject{{"rope_type", "linear"}, {"factor", s.ropeScale}});
        text.insert("sliding_window", double(s.slidingWindow));
        text.insert("sliding_window_pattern", double(s.slidingPattern));
        text.insert("query_pre_attn_scalar", s.queryPreAttnScalar);
        text.insert("final_logit_softcapping", QJsonValue());
        text.insert("attn_logit_softcapping", QJsonValue());
        text.insert("hidden_activation", "gelu_pytorch_tanh");
        top.insert("model_type", "gemma3");
        top.insert("architectures", QJsonArray{"Gemma3ForConditionalGeneration"});
    }
    top.insert("text_config", text);
    top.insert("tie_word_embeddings", s.tied);
    // Has to match what Builder::matrix produces: 4-bit codes with one scale and one bias per 64
    // columns. It is stored under two keys.
    const QJsonObject quant{{"group_size", 64}, {"bits", 4}, {"mode", "affine"}};
    top.insert("quantization", quant);
    top.insert("quantization_config", quant);
    Builder::writeText(folder / "config.json", QJsonDocument(top).toJson().toStdString());

    Builder b(s.seed);
    // The loader recognises the nested layout by this prefix. lm_head sits beside "model." rather
    // than under it, hence its name spelled out below.
    const std::string p = "language_model.model.";
    const double normMean = qwen ? 1.0 : 0.0;  // Qwen's MLX norms are stored with the 1 added
    b.matrix(p + "embed_tokens", s.vocab, s.hidden);
    if (!s.tied) b.matrix("language_model.lm_head", s.vocab, s.hidden);
    b.floats(p + "norm.weight", "BF16", {s.hidden}, normMean, 0.1);
    for (int64_t i = 0; i < s.layers; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        b.floats(l + "input_layernorm.weight", "BF16", {s.hidden}, normMean, 0.1);
        b.floats(l + "post_attention_layernorm.weight", "BF16", {s.hidden}, normMean, 0.1);
        if (!qwen) {
            b.floats(l + "pre_feedforward_layernorm.weight", "BF16", {s.hidden}, normMean, 0.1);
            b.floats(l + "post_feedforward_layernorm.weight", "BF16", {s.hidden}, normMean, 0.1);
        }
        b.matrix(l + "mlp.gate_proj", s.intermediate, s.hidden);
        b.matrix(l + "mlp.up_proj", s.intermediate, s.hidden);
        b.matrix(l + "mlp.down_proj", s.hidden, s.intermediate);
        const bool full = (i + 1) % (qwen ? s.fullAttentionInterval : s.slidingPattern) == 0;
        // Only Qwen shapes have linear attention layers. Gemma's sliding-window layers hold the
        // same tensors as its full ones and differ just in layer_types.
        if (qwen && !full) {
            const int64_t keyDim = s.linearKeyHeads * s.linearKeyDim, valueDim = s.linearValueHeads * s.linearValueDim;
            // Two parts of the key width, for query and key, and one of the value width. The
            // convolution runs over all of these channels, so its weight has the same first
            // dimension.
            const int64_t conv = 2 * keyDim + valueDim;
            b.matrix(l + "linear_attn.in_proj_qkv", conv, s.hidden);
            b.matrix(l + "linear_attn.in_proj_z", valueDim, s.hidden);
            b.matrix(l + "linear_attn.in_proj_b", s.linearValueHeads, s.hidden);
            b.matrix(l + "linear_attn.in_proj_a", s.linearValueHeads, s.hidden);
            // The [channels, taps, 1] layout, which the loader insists on when there is more than
            // one tap.
            b.floats(l + "linear_attn.conv1d.weight", "BF16", {conv, s.convKernel, 1}, 0.0, 0.4);
            b.floats(l + "linear_attn.dt_bias", "BF16", {s.linearValueHeads}, 0.0, 1.0);
            // The two zeros are placeholders, as logUniform ignores them. The loader takes exp of
            // these values and gets decay rates between 1 and 16.
            b.floats(l + "linear_attn.A_log", "F32", {s.linearValueHeads}, 0.0, 0.0, true);
            b.floats(l + "linear_attn.norm.weight", "BF16", {s.linearValueDim}, 1.0, 0.1);
            b.matrix(l + "linear_attn.out_proj", s.hidden, valueDim);
        } else {
            // The doubled width for Qwen holds a gate beside each query, as the loader expects.
            b.matrix(l + "self_attn.q_proj", (qwen ? 2 : 1) * s.heads * s.headDim, s.hidden);
            b.matrix(l + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
            b.matrix(l + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
            b.matrix(l + "self_attn.o_proj", s.hidden, s.heads * s.headDim);
            b.floats(l + "self_attn.q_norm.weight", "BF16", {s.headDim}, normMean, 0.1);
            b.floats(l + "self_attn.k_norm.weight", "BF16", {s.headDim}, normMean, 0.1);
        }
    }
    // Tensors the text model does not ask for, to be present in the shards and index yet left
    // alone by the loader. They come last, so the 6 bytes of the third shift no other tensor off
    // its alignment.
    if (s.visionTower) {
        b.floats("vision_tower.blocks.0.attn.qkv.weight", "BF16", {64, 64}, 0.0, 1.0);
        b.floats("mtp.layers.0.input_layernorm.weight", "BF16", {s.hidden}, 0.0, 1.0);
        b.floats(p + "layers.0.unknown_extra.weight", "BF16", {3}, 0.0, 1.0);
    }
    // Nothing has been generated up to this point; the random data is made and written here, so
    // all tensors must have been added before.
    b.write(folder, s.shards);
    if (s.textFiles) writeTextFiles(folder);
}

}  // namespace mb::llm
