/*
 * Turns a model's config.json into an LlmConfig, or throws LlmError naming the file at the first
 * value the runtime cannot work with. Fields looks up each key in text_config and then at the top
 * level, and checks sizes and positive numbers. parse settles the family first, because defaults,
 * layer kinds and the rope keys depend on it, then reads the shared sizes, the family's own
 * settings and finally the quantization. Later steps divide by counts read earlier, so their order
 * matters.
 */
#include "runtimes/llm/LlmConfig.h"

#include "runtimes/llm/LlmError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace mb::llm {

namespace {

class Fields {
public:
    Fields(QJsonObject text, QJsonObject top, std::string file)
        : text_(std::move(text)), top_(std::move(top)), file_(std::move(file)) {}

    // A null in text_config counts as missing, so the top level can still supply the value. A key
    // found in neither place comes back undefined, which the readers below treat like null.
    QJsonValue find(const char* key) const {
        if (text_.contains(key) && !text_.value(key).isNull()) return text_.value(key);
        return top_.value(key);
    }
    bool has(const char* key) const { return !find(key).isUndefined() && !find(key).isNull(); }

    // The default fallback of -1 marks the key as required; a fallback of 0 or more makes it
    // optional.
    int64_t count(const char* key, int64_t fallback = -1) const { return countOf(find(key), key, fallback); }
    // A size is a whole number from 1 to ten million: anything else, however large, is refused
    // before it becomes an integer.
    int64_t countOf(const QJsonValue& v, const std::string& key, int64_t fallback = -1) const {
        if (v.isUndefined() || v.isNull()) {
            if (fallback >= 0) return fallback;
            fail("has no " + key);
        }
        // Text or a bool becomes -1 and fails the range test. 2.5 fails the floor test, while 2.0
        // passes as 2.
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 1 || d > 1e7 || std::floor(d) != d) fail("has a bad " + key);
        return int64_t(d);
    }
    double number(const char* key, double fallback) const {
        const QJsonValue v = find(key);
        if (v.isUndefined() || v.isNull()) return fallback;
        // Zero is refused as well as negative numbers: callers divide by some of these values or
        // take their inverse root.
        if (!v.isDouble() || !(v.toDouble() > 0)) fail(std::string("has a bad ") + key);
        return v.toDouble();
    }
    // Being noreturn, it lets callers use a value straight after its check, as countOf does once a
    // required key is known to be present.
    [[noreturn]] void fail(const std::string& problem) const { throw LlmError(file_ + ": " + problem); }

private:
    QJsonObject text_, top_;
    std::string file_;
};

// Rounds to the nearest bfloat16, the upper 16 bits of a float, with ties going to the even
// neighbour: the lowest kept bit is added to 0x7FFF, so an exact half carries upwards only when
// that bit is 1. For a hidden size of 1152, the root 33.94 becomes 34.
float bf16Rounded(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = (u + 0x7FFF + ((u >> 16) & 1)) & 0xFFFF0000u;
    std::memcpy(&v, &u, 4);
    return v;
}

// An explicit layer_types list wins and must name one kind per layer, each belonging to the
// model's family. Without a list the kinds follow a repeating interval.
std::vector<LlmLayerKind> readLayerKinds(const Fields& f, int64_t layers, bool qwen) {
    std::vector<LlmLayerKind> kinds;
    const QJsonValue types = f.find("layer_types");
    if (types.isArray()) {
        for (const QJsonValue& t : types.toArray()) {
            const QString s = t.toString();
            if (s == "linear_attention" && qwen) kinds.push_back(LlmLayerKind::linearAttention);
            else if (s == "full_attention") kinds.push_back(LlmLayerKind::fullAttention);
            else if (s == "sliding_attention" && !qwen) kinds.push_back(LlmLayerKind::slidingAttention);
            else f.fail("has an unknown layer type '" + s.toStdString() + "'");
        }
        if (int64_t(kinds.size()) != layers) f.fail("has layer_types for " + std::to_string(kinds.size()) +
                                                     " layers, num_hidden_layers is " + std::to_string(layers));
        return kinds;
    }
    const int64_t interval = qwen ? f.count("full_attention_interval", 4) : f.count("sliding_window_pattern", 6);
    for (int64_t i = 0; i < layers; ++i) {
        // Counting from 1, each interval ends in a full-attention layer: with an interval of 4,
        // layers 3, 7 and 11 are full and the others are linear or sliding.
        const bool full = (i + 1) % interval == 0;
        kinds.push_back(full ? LlmLayerKind::fullAttention
                             : (qwen ? LlmLayerKind::linearAttention : LlmLayerKind::slidingAttention));
    }
    return kinds;
}

}  // namespace

LlmConfig LlmConfig::parse(const QByteArray& json, const std::string& fileName) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw LlmError(fileName + ": not a JSON object (" + error.errorString().toStdString() + ")");
    const QJsonObject top = doc.object();
    const QJsonObject text = top.value("text_config").toObject();
    const Fields f(text, top, fileName);

    LlmConfig c;
    const std::string type = f.find("model_type").toString().toStdString();
    c.modelType = type;
    if (type == "qwen3_5_text" || type == "qwen3_5") c.family = LlmFamily::qwen35;
    else if (type == "gemma3_text" || type == "gemma3") c.family = LlmFamily::gemma3;
    else f.fail("model type '" + type + "' is not supported (Qwen3.5 and Gemma 3 are)");
    const bool qwen = c.family == LlmFamily::qwen35;

    c.hidden = f.count("hidden_size");
    c.layers = f.count("num_hidden_layers");
    c.intermediate = f.count("intermediate_size");
    c.heads = f.count("num_attention_heads");
    c.kvHeads = f.count("num_key_value_heads", c.heads);
    // heads is at least 1 after count(), so the division is defined. 1024 hidden over 16 heads
    // gives 64.
    c.headDim = f.count("head_dim", c.hidden / c.heads);
    c.vocab = f.count("vocab_size");
    c.eps = float(f.number("rms_norm_eps", 1e-6));
    // The text model's flag governs the language model; Gemma ties by default.
    const QJsonValue tie = text.contains("tie_word_embeddings") ? text.value("tie_word_embeddings")
                                                                : top.value("tie_word_embeddings");
    // A flag that is missing or not a boolean counts as tied, for both families.
    c.tied = tie.isBool() ? tie.toBool() : true;
    // Attention gives each key-value head heads / kvHeads query heads, so the division must leave
    // no remainder: 8 over 2 gives groups of 4, while 8 over 3 is refused.
    if (c.heads % c.kvHeads != 0) f.fail("has attention heads that are not a multiple of the key-value heads");
    c.layerKinds = readLayerKinds(f, c.layers, qwen);

    const QJsonObject rope = f.find("rope_parameters").toObject();
    if (qwen) {
        c.ropeTheta = rope.contains("rope_theta") ? rope.value("rope_theta").toDouble() : f.number("rope_theta", 1e7);
        const double partial = rope.contains("partial_rotary_factor") ? rope.value("partial_rotary_factor").toDouble()
                                                                      : f.number("partial_rotary_factor", 0.25);
        // With a head of 256 and a factor of 0.25, the first 64 values are rotated. The count must
        // be even because rope() pairs value i with value i + dims / 2.
        c.rotaryDims = int64_t(std::lround(partial * double(c.headDim)));
        if (c.rotaryDims <= 0 || c.rotaryDims > c.headDim || c.rotaryDims % 2 != 0) f.fail("has a bad partial_rotary_factor");
        c.attentionScale = float(1.0 / std::sqrt(double(c.headDim)));
        c.linearKeyHeads = f.count("linear_num_key_heads");
        c.linearValueHeads = f.count("linear_num_value_heads");
        c.linearKeyDim = f.count("linear_key_head_dim");
        c.linearValueDim = f.count("linear_value_head_dim");
        c.convKernel = f.count("linear_conv_kernel_dim", 4);
        // The delta rule finds a value head's key head by dividing by this ratio, so each key head
        // must serve the same number of value heads.
        if (c.linearValueHeads % c.linearKeyHeads != 0) f.fail("has value heads that are not a multiple of the key heads");
        // A file that does not mention the gate is accepted. An explicit false is refused, since
        // the Qwen attention path multiplies its output by the gate in every case.
        if (f.has("attn_output_gate") && !f.find("attn_output_gate").toBool())
            f.fail("has attention without the output gate, which is not supported");
    } else {
        c.rotaryDims = c.headDim;
        c.ropeTheta = f.number("rope_theta", 1e6);
        c.ropeLocalTheta = f.number("rope_local_base_freq", 1e4);
        // Newer files give each attention kind its own parameters.
        QJsonObject scaling = f.find("rope_scaling").toObject();
        // The full_attention object replaces rope_scaling entirely, but the theta read above stays
        // when the object has none.
        if (rope.value("full_attention").isObject()) {
            scaling = rope.value("full_attention").toObject();
            c.ropeTheta = scaling.value("rope_theta").toDouble(c.ropeTheta);
        }
        if (rope.value("sliding_attention").isObject())
            c.ropeLocalTheta = rope.value("sliding_attention").toObject().value("rope_theta").toDouble(c.ropeLocalTheta);
        if (!scaling.isEmpty()) {
            // The older key "type" is used when rope_type is absent. A scaling object that names
            // neither is refused.
            const QString kind = scaling.value("rope_type").toString(scaling.value("type").toString());
            if (kind != "linear" && kind != "default") f.fail("has rope scaling '" + kind.toStdString() + "', which is not supported");
            // With a factor of 8, position 80 is rotated as position 10. For "default" the factor
            // is ignored and the scale stays 1.
            if (kind == "linear") c.ropeScale = scaling.value("factor").toDouble(1.0);
            if (!(c.ropeScale > 0)) f.fail("has a bad rope scaling factor");
        }
        c.slidingWindow = f.count("sliding_window");
        // A scalar of 256 gives 1/16, by which the attention scores are multiplied before the
        // softmax.
        c.attentionScale = float(1.0 / std::sqrt(f.number("query_pre_attn_scalar", double(c.headDim))));
        // No capping step exists in the forward pass, so any value other than null stops the load.
        for (const char* cap : {"final_logit_softcapping", "attn_logit_softcapping"})
            if (f.has(cap)) f.fail(std::string("has ") + cap + ", which is not supported");
        const QString activation = f.find("hidden_activation").toString("gelu_pytorch_tanh");
        if (activation != "gelu_pytorch_tanh") f.fail("has activation '" + activation.toStdString() + "', which is not supported");
        c.embedScale = bf16Rounded(std::sqrt(float(c.hidden)));
    }

    // Read from the top level alone, never from text_config. An empty quantization object gives
    // way to quantization_config.
    const QJsonObject quant = top.value("quantization").toObject().isEmpty() ? top.value("quantization_config").toObject()
                                                                              : top.value("quantization").toObject();
    if (quant.isEmpty()) f.fail("has no quantization (only 4-bit MLX snapshots are supported)");
    c.groupSize = f.countOf(quant.value("group_size"), "quantization group_size", 64);
    c.bits = f.countOf(quant.value("bits"), "quantization bits", 4);
    const QString mode = quant.value("mode").toString("affine");
    if (c.groupSize != 64 || c.bits != 4 || mode != "affine")
        f.fail("quantization is " + std::to_string(c.bits) + "-bit, group " + std::to_string(c.groupSize) + ", " +
               mode.toStdString() + "; only 4-bit affine with groups of 64 is supported");
    // Nested objects are settings for single modules, and plain values such as bits are passed
    // over. A module that leaves out bits or group_size counts as 4 or 64.
    for (auto it = quant.begin(); it != quant.end(); ++it) {
        if (!it.value().isObject()) continue;
        const QJsonObject o = it.value().toObject();
        if (o.value("bits").toDouble(4) != 4 || o.value("group_size").toDouble(64) != 64)
            f.fail("module " + it.key().toStdString() + " is quantised differently; only 4-bit groups of 64 are supported");
    }
    // Each row of the weights must divide into whole groups: 1152 makes 18 groups of 64, while
    // 1000 would leave a remainder.
    if (c.hidden % 64 != 0 || c.intermediate % 64 != 0) f.fail("has widths that are not multiples of the group size");
    return c;
}

}  // namespace mb::llm
