#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QByteArray;

namespace mb::llm {

enum class LlmFamily { qwen35, gemma3 };
// Qwen3.5 mixes linear-attention (Gated DeltaNet) and full-attention layers; Gemma 3 mixes
// sliding-window and global attention layers.
enum class LlmLayerKind { linearAttention, fullAttention, slidingAttention };

// The text model's hyper-parameters from a snapshot's config.json.
struct LlmConfig {
    LlmFamily family = LlmFamily::qwen35;
    std::string modelType;
    int64_t hidden = 0;
    int64_t layers = 0;
    int64_t intermediate = 0;
    int64_t heads = 0;
    int64_t kvHeads = 0;
    int64_t headDim = 0;
    int64_t vocab = 0;
    float eps = 1e-6f;
    bool tied = true;
    std::vector<LlmLayerKind> layerKinds;

    // Attention.
    double ropeTheta = 1e7;  // global layers for Gemma
    int64_t rotaryDims = 0;
    double ropeScale = 1.0;  // positions are divided by it (linear scaling, global layers)
    double ropeLocalTheta = 1e4;
    int64_t slidingWindow = 0;
    float attentionScale = 0.0f;

    // Gated DeltaNet (Qwen3.5).
    int64_t linearKeyHeads = 0;
    int64_t linearValueHeads = 0;
    int64_t linearKeyDim = 0;
    int64_t linearValueDim = 0;
    int64_t convKernel = 0;

    // Gemma: embeddings are multiplied by sqrt(hidden) rounded to bfloat16.
    float embedScale = 1.0f;

    int64_t groupSize = 64;
    int64_t bits = 4;

    int64_t keyDim() const { return linearKeyHeads * linearKeyDim; }
    int64_t valueDim() const { return linearValueHeads * linearValueDim; }
    int64_t convDim() const { return 2 * keyDim() + valueDim(); }

    // Reads config.json (text_config first, then the top level); LlmError naming `fileName`
    // for a missing or impossible value.
    static LlmConfig parse(const QByteArray& json, const std::string& fileName);
};

}  // namespace mb::llm
