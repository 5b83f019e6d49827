/*
 * Parses a model's JSON configuration from memory and checks both the values derived from it and
 * the errors raised for settings that cannot be run. One Gemma document serves as the base, and
 * the other cases are made from it by replacing a piece of its text. Each replacement must
 * therefore match the base character for character, spaces included, because a search text that is
 * not found leaves the document unchanged.
 */
#include "runtimes/llm/LlmConfig.h"
#include "runtimes/llm/LlmError.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace mb {
namespace {

using llm::LlmConfig;
using llm::LlmLayerKind;

const char* kGemma = R"({"model_type": "gemma3", "vocab_size": 262208,
  "quantization": {"group_size": 64, "bits": 4},
  "text_config": {"model_type": "gemma3_text", "hidden_size": 2560, "num_hidden_layers": 12,
    "intermediate_size": 10240, "num_attention_heads": 8, "num_key_value_heads": 4, "head_dim": 256,
    "sliding_window": 1024, "query_pre_attn_scalar": 256, "rope_local_base_freq": 10000.0,
    "rope_theta": 1000000.0, "rope_scaling": {"rope_type": "linear", "factor": 8.0},
    "final_logit_softcapping": null}})";

// Values read where the files keep them: the text config first, the vocabulary at the top,
// the layer pattern from the interval when there is no list, Gemma's scaled embedding and
// attention scale.
TEST(LlmConfig, ReadsGemmaFromTextConfigAndTop) {
    const LlmConfig c = LlmConfig::parse(QByteArray(kGemma), "config.json");
    EXPECT_EQ(c.family, llm::LlmFamily::gemma3);
    EXPECT_EQ(c.vocab, 262208);
    // The document has no key for tied embeddings, so this checks the default.
    EXPECT_TRUE(c.tied);
    ASSERT_EQ(c.layerKinds.size(), 12u);
    // With no layer list, every sixth layer attends fully: of the 12 layers these are indices 5
    // and 11, and index 4 is still sliding.
    EXPECT_EQ(c.layerKinds[5], LlmLayerKind::fullAttention);
    EXPECT_EQ(c.layerKinds[4], LlmLayerKind::slidingAttention);
    EXPECT_EQ(c.layerKinds[11], LlmLayerKind::fullAttention);
    EXPECT_DOUBLE_EQ(c.ropeScale, 8.0);
    EXPECT_DOUBLE_EQ(c.ropeTheta, 1e6);
    // The square root of the hidden size 2560 is about 50.596; bfloat16 values are 0.25 apart in
    // this range, so it rounds to 50.5.
    EXPECT_FLOAT_EQ(c.embedScale, 50.5f);
    // One over the square root of query_pre_attn_scalar, 256.
    EXPECT_FLOAT_EQ(c.attentionScale, 1.0f / 16.0f);

    // The newer form: parameters per attention kind.
    QByteArray nested(kGemma);
    nested.replace(R"("rope_scaling": {"rope_type": "linear", "factor": 8.0})",
                   R"("rope_parameters": {"full_attention": {"rope_type": "linear", "factor": 4.0, "rope_theta": 500000.0},
                      "sliding_attention": {"rope_type": "default", "rope_theta": 20000.0}})");
    // The flat rope_theta and rope_local_base_freq remain in the document with other values
    // (1000000 and 10000), so these checks also show that the nested parameters win.
    const LlmConfig n = LlmConfig::parse(nested, "config.json");
    EXPECT_DOUBLE_EQ(n.ropeScale, 4.0);
    EXPECT_DOUBLE_EQ(n.ropeTheta, 5e5);
    EXPECT_DOUBLE_EQ(n.ropeLocalTheta, 2e4);
}

// What the runtime cannot run is refused by name.
TEST(LlmConfig, RefusesWhatItCannotRun) {
    for (const auto& [from, to, message] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {R"("model_type": "gemma3_text")", R"("model_type": "llama")", "model type 'llama' is not supported"},
             {R"("bits": 4)", R"("bits": 8)", "8-bit, group 64"},
             // Beyond any integer: refused, not converted.
             {R"("group_size": 64)", R"("group_size": 61111111111111111111111111111111111111111111114)",
              "bad quantization group_size"},
             {R"("bits": 4)", R"("bits": -1e300)", "bad quantization bits"},
             {R"("final_logit_softcapping": null)", R"("final_logit_softcapping": 30.0)", "final_logit_softcapping"},
             {R"("hidden_size": 2560)", R"("hidden_size": -5)", "bad hidden_size"},
             {R"("num_key_value_heads": 4)", R"("num_key_value_heads": 3)", "not a multiple of the key-value heads"},
         }) {
        QByteArray json(kGemma);
        json.replace(from, to);
        try {
            (void)LlmConfig::parse(json, "config.json");
            // Reached only when parse returns without throwing, which includes a replacement that
            // matched nothing.
            ADD_FAILURE() << message << ": accepted";
        } catch (const llm::LlmError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            // Finding the text at position 0 makes this a prefix test: each error starts with the
            // file name given to parse.
            EXPECT_EQ(std::string(e.what()).rfind("config.json: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace mb
