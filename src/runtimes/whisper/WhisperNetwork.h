#pragma once

#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/whisper/WhisperModel.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace mb {

// The forward pass of one model: the encoder for a 30 s window, then the decoder one
// token at a time over a key-value cache (self-attention cached per token, the
// cross-attention keys and values computed once per window). Used from one thread at
// a time; the work itself runs on the given pool.
class WhisperNetwork {
public:
    // The encoder blocks' products round as `encoderPrecision` allows: by default not at all;
    // `bfloat16` rounds them on the tile unit, else with the AVX-512 BF16 products (there
    // attention's two products too). Floats are the default because any of those roundings, in
    // any one stage of a block, moved the greedy tokens away from the float64 reference's on
    // models with sharp weights (8 bits of each factor lost, the error grows block by block);
    // splitting each factor into two bfloat16 terms kept them but costs more products than the
    // float path, and on AVX-512 BF16 the float encoder is about as fast. The decoder is always exact.
    WhisperNetwork(const WhisperModel& model, ggml::ThreadPool& pool,
                   ggml::MatMulPrecision encoderPrecision = ggml::MatMulPrecision::exact);

    // Encodes one window (nMels rows of 3000 frames) and prepares the cross-attention
    // keys and values of every decoder layer; the decoder starts empty.
    void encode(const float* melWindow);
    // The encoder's output of the last window: n_audio_ctx rows of n_audio_state.
    const std::vector<float>& encoderOutput() const { return encoded_; }

    // Forgets the decoded tokens of this window (the encoding stays).
    void resetDecoder() { position_ = 0; }
    int position() const { return position_; }
    int capacity() const { return model_.hparams().nTextCtx; }

    // Feeds one token at the next position; with wantLogits returns n_vocab logits
    // (valid until the next call), otherwise nullptr.
    const float* decode(int32_t token, bool wantLogits);

private:
    // The two convolutions over one window's mel rows, the positions added: into enc_.x.
    void convolve(const float* melWindow);
    // One encoder block over enc_.x, in place.
    void encoderBlock(const WhisperEncoderLayer& layer);
    // The encoder's last norm into encoded_, then every decoder layer's cross-attention keys and values.
    void prepareCrossAttention();
    // Self-attention of the encoder over one window's queries (already scaled), keys and values.
    void encoderAttention(const float* q, const float* k, const float* v, float* out);

    // A decoder step runs as stages (a product, a layer's attention) in one job of the pool
    // (runStages): the products of a stage into jobs (none for attention), one chunk of a stage,
    // what follows its last chunk, and one head's self-attention over layer l's cache.
    int products(int stage, ggml::MatVecJob* jobs);
    void stageChunk(int stage, int64_t chunk, int thread);
    void stageDone(int stage);
    void runStages(int thread);
    // A thread's own share of a stage's chunks, [begin, end), in the order it takes them: the
    // vocabulary's rows go forwards and backwards by turns.
    struct StageShare {
        int64_t begin, end;
        bool backwards;
        int64_t size() const { return end - begin; }
        int64_t at(int64_t i) const { return backwards ? end - 1 - i : begin + i; }
    };
    StageShare share(int stage, int owner, int threads) const;
    void prefetchShare(int stage, int thread, int threads);
    void selfHead(size_t layer, int64_t head);

    const WhisperModel& model_;
    ggml::ThreadPool& pool_;
    ggml::MatMulPrecision encoderPrecision_;
    int position_ = 0;
    // The order of the vocabulary's rows in the next step's logits.
    bool vocabularyBackwards_ = false;

    struct EncoderBuffers {
        std::vector<float> cols, h1, x, h, q, k, v, a, big, kv;
    } enc_;
    std::vector<float> encoded_;
    // Per decoder layer: keys and values as halves, [head][block of audio positions], each
    // block laid out for ggml::KernelTable::attendTiles.
    std::vector<std::vector<uint16_t>> crossKeys_, crossValues_;
    // Per decoder layer: keys and values by head, each head's selfStride() positions laid out
    // for ggml::KernelTable::attendTiles.
    std::vector<std::vector<float>> selfKeys_, selfValues_;

    // Decoder step buffers.
    std::vector<float> x_, h_, q_, k_, v_, attn_, tmp_, mlp_, scores_, logits_;
    // Per head and block of the cross-attention: the largest score, the sum of the exponentials
    // (relative to it) and the attention over the block alone (headDim values).
    std::vector<float> crossMax_, crossSum_, crossOut_;
    std::vector<std::vector<float>> threadWeights_;

    // Per stage of a step: its chunks (those of the self-attention set each step, none when it
    // runs at the end of the stage before), the rows a chunk of a product holds, and the chunks
    // ended; the stages open to all (stageOpen_: those below it).
    std::vector<int64_t> stageChunks_, stageGrain_;
    struct alignas(64) StageCounter {
        std::atomic<int64_t> done{0};
    };
    std::unique_ptr<StageCounter[]> stageCounters_;
    // Per stage and thread, the chunks of the thread's share (a pool size-th of the stage's, in
    // order) handed out so far: stage s's of thread t at s * pool size + t.
    struct alignas(64) ShareCounter {
        std::atomic<int64_t> next{0};
    };
    std::unique_ptr<ShareCounter[]> shares_;
    struct alignas(64) OpenStages {
        std::atomic<int> value{0};
    } stageOpen_;
    int stageCount_ = 0;
};

}  // namespace mb
