#pragma once

#include "runtimes/llm/LlmConfig.h"

#include <cstdint>
#include <filesystem>

namespace mb::llm {

// The shape of a snapshot to write with random weights, for tests and benchmarks.
struct LlmSnapshotShape {
    LlmFamily family = LlmFamily::qwen35;
    int64_t hidden = 128, layers = 4, intermediate = 192, heads = 4, kvHeads = 2, headDim = 64, vocab = 300;
    bool tied = true;
    // Qwen3.5
    int64_t linearKeyHeads = 2, linearValueHeads = 4, linearKeyDim = 32, linearValueDim = 32, convKernel = 4;
    int64_t fullAttentionInterval = 4;
    double partialRotary = 0.25, ropeTheta = 1e7;
    // Gemma 3
    int64_t slidingWindow = 4, slidingPattern = 3;
    double ropeLocalTheta = 1e4, ropeScale = 8.0, queryPreAttnScalar = 64;

    int shards = 1;            // more than one: model-0000i-of-0000N.safetensors and the index
    bool visionTower = false;  // adds tensors a text model must skip
    // Also a byte-level tokenizer of 256 byte tokens and the turn markers <|endoftext|>,
    // <|im_start|> and <|im_end|> (ids 256-258), a chat template in that style and the stop ids.
    bool textFiles = false;
    uint32_t seed = 1;

    static LlmSnapshotShape tinyQwen35();
    static LlmSnapshotShape tinyGemma3();
    // The published text-model shapes.
    static LlmSnapshotShape qwen35_2B();
    static LlmSnapshotShape qwen35_4B();
    static LlmSnapshotShape gemma3_4B();
};

// Writes config.json and the weights of a snapshot in the MLX layout (4-bit affine
// matrices with bfloat16 scales and biases, the other tensors as that family stores them)
// into `folder`, which is created. Throws LlmError when a file cannot be written.
void writeLlmSnapshot(const std::filesystem::path& folder, const LlmSnapshotShape& shape);

}  // namespace mb::llm
