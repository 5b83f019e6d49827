#pragma once

#include "runtimes/ggml/AffineMatMul.h"
#include "runtimes/llm/LlmConfig.h"
#include "runtimes/llm/SafetensorsFile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace mb::llm {

// One decoder layer's weights. Norm weights are kept as they are applied (Gemma's 1 + w
// already added); the 4-bit matrices point into the model's own copy of them.
struct LlmLayer {
    LlmLayerKind kind = LlmLayerKind::fullAttention;
    std::vector<float> inputNorm, postAttentionNorm;
    std::vector<float> preFeedforwardNorm, postFeedforwardNorm;  // Gemma
    ggml::AffineMatrix gate, up, down;

    // Attention layers (Qwen3.5's query projection interleaves query and gate per head).
    ggml::AffineMatrix q, k, v, o;
    std::vector<float> qNorm, kNorm;

    // Gated DeltaNet layers.
    ggml::AffineMatrix qkv, z, b, a, out;
    std::vector<float> conv;       // [tap][channel]
    std::vector<float> dtBias;     // per value head
    std::vector<float> decayRate;  // exp(A_log) per value head
    std::vector<float> gatedNorm;  // per value dimension
};

// A language model's weights, read from a snapshot folder and checked against its
// config.json. Immutable after load; shared by the contexts that run it.
class LlmModel {
public:
    using Progress = std::function<void(double fraction)>;

    // Reads config.json, model.safetensors or the shards model.safetensors.index.json names,
    // checks every tensor the text model needs (dtype, shape, extent) and reads the 4-bit
    // matrices into memory on huge pages, reporting the fraction done. Vision, audio and
    // prediction-head tensors and unknown names are never touched. LlmError names the file
    // and the problem.
    static std::shared_ptr<const LlmModel> load(const std::filesystem::path& folder, const Progress& progress = {});

    const LlmConfig& config() const { return config_; }
    const std::filesystem::path& folder() const { return folder_; }
    const ggml::AffineMatrix& embedding() const { return embedding_; }
    // The output projection: lm_head, or the embedding when tied.
    const ggml::AffineMatrix& output() const { return untied_ ? lmHead_ : embedding_; }
    const std::vector<float>& finalNorm() const { return finalNorm_; }
    const std::vector<LlmLayer>& layers() const { return layers_; }
    // Bytes of weights one decode step reads (every matrix once, the embedding's one row aside).
    int64_t weightBytes() const { return weightBytes_; }

    LlmModel() = default;
    ~LlmModel();
    LlmModel(const LlmModel&) = delete;
    LlmModel& operator=(const LlmModel&) = delete;

private:
    LlmConfig config_;
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<SafetensorsFile>> files_;
    ggml::AffineMatrix embedding_, lmHead_;
    bool untied_ = false;
    std::vector<float> finalNorm_;
    std::vector<LlmLayer> layers_;
    int64_t weightBytes_ = 0;
    // The matrices' codes, scales and biases, one block on huge pages.
    uint8_t* matrixBlock_ = nullptr;
    size_t matrixBlockBytes_ = 0;

    friend class LlmModelLoader;
};

}  // namespace mb::llm
