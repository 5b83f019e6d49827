#pragma once

#include "runtimes/ggml/HugePageAllocator.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/llm/LlmModel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mb::llm {

// The running state of one sequence on a model: the attention layers' keys and values
// (float, growing without limit) and the Gated DeltaNet layers' convolution and recurrent
// state. Single-thread: one call at a time, from the thread that owns the pool.
class LlmContext {
public:
    // `precision` governs the weight products of the layers; `logitsPrecision` the final
    // projection onto the vocabulary (8-bit inputs there leave the greedy tokens as they are
    // in the reference test, and save a tenth of a decode step).
    LlmContext(std::shared_ptr<const LlmModel> model, ggml::ThreadPool& pool,
               ggml::MatMulPrecision precision = ggml::MatMulPrecision::reduced,
               ggml::MatMulPrecision logitsPrecision = ggml::MatMulPrecision::reduced);

    // Runs `count` tokens at positions position() onwards as one batch. With `logits`, writes
    // the last token's logits (vocabulary size floats), or every token's when allPositions.
    // An id outside the vocabulary is an LlmError.
    void forward(const int32_t* tokens, int64_t count, float* logits, bool allPositions = false);

    // Sizes the work buffers and the attention caches for steps of `tokens` and touches their
    // pages now (at load), so that the first prompt does not wait for fresh memory.
    void reserve(int64_t tokens);

    int64_t position() const { return position_; }
    void reset();

    // The state that cannot be rewound (the recurrent layers' convolution and recurrent
    // states, one buffer for every layer), with its position.
    struct Saved {
        int64_t position = 0;
        ggml::HugeVector<float> state;
    };
    // Into `into`'s own storage, so that a state replaced is never held twice.
    void save(Saved& into) const;
    // Back to a saved position: the recurrent state is copied back and the attention caches
    // are cut to that length. The tokens since must be the ones that produced it.
    void restore(const Saved& saved);
    // Cuts the attention caches; only for models without recurrent layers.
    void rewind(int64_t position);
    bool hasRecurrentLayers() const { return recurrentLayers_ > 0; }

    // One Gated DeltaNet layer's recurrent state [value head][key dim][value dim].
    std::span<const float> recurrentState(int64_t layer) const;
    const LlmModel& model() const { return *model_; }

private:
    // Positions an attention cache grows by beyond what it needs.
    static constexpr int64_t kCacheAhead = 2048;

    void cutCaches(int64_t position);
    void appendToCache(ggml::HugeVector<float>& cache, const float* rows, int64_t floats);
    float* convState(int64_t layer) { return state_.data() + convAt_[size_t(layer)]; }
    float* recurrentStateOf(int64_t layer) { return state_.data() + recurrentAt_[size_t(layer)]; }
    // `prepare` writes the input rows first (ggml::AffineRowPrepare): the residual sum and norm
    // before a layer's products, an activation or a gated norm, in the pass that rounds them.
    void project(const ggml::AffineMatrix& w, const float* x, int64_t count, float* y,
                 const ggml::AffineRowPrepare& prepare = {});
    void projectMany(std::initializer_list<std::pair<const ggml::AffineMatrix*, float*>> jobs, const float* x,
                     int64_t count, const ggml::AffineRowPrepare& prepare = {});
    void normRows(const float* x, const std::vector<float>& w, float* y, int64_t count, int64_t width);
    void attention(int64_t layer, const float* x, int64_t count, float* out, const ggml::AffineRowPrepare& prepare);
    void deltaNet(int64_t layer, const float* x, int64_t count, float* out, const ggml::AffineRowPrepare& prepare);
    // The same for one token: its steps between the products run per key head, inside the
    // input products' pass over the pool.
    void deltaNetStep(int64_t layer, const float* x, float* out);
    void mlp(const LlmLayer& L, const float* x, int64_t count, float* out, const ggml::AffineRowPrepare& prepare);

    std::shared_ptr<const LlmModel> model_;
    ggml::ThreadPool& pool_;
    ggml::MatMulPrecision precision_;
    ggml::MatMulPrecision logitsPrecision_;
    int64_t position_ = 0;
    int recurrentLayers_ = 0;
    std::vector<ggml::HugeVector<float>> keys_, values_;  // per layer, [position][kv head][dim]
    // Every recurrent layer's convolution rows and recurrent state in one buffer on huge pages
    // (a fresh small page costs tens of microseconds on some virtual machines), at these
    // offsets (-1 for attention layers).
    ggml::HugeVector<float> state_;
    std::vector<int64_t> convAt_, recurrentAt_;
    int64_t recurrentFloats_ = 0;  // per layer

    // Work buffers, kept between calls.
    ggml::HugeVector<float> x_, xn_, r_, a_, b_, c_, d_, f_;
    std::vector<ggml::HugeVector<float>> scores_;  // per pool thread: a step's attention scores
    ggml::HugeVector<float> partial_;              // a decoded token's attention, per piece of the cache
};

}  // namespace mb::llm
