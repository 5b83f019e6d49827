#include "runtimes/whisper/WhisperNetwork.h"

#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/Bf16MatMul.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/TileMatMul.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <stdexcept>
#include <thread>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MB_PAUSE() _mm_pause()
#else
#define MB_PAUSE() std::this_thread::yield()
#endif

namespace mb {

using ggml::kernels;
using ggml::matMul;
using ggml::matVec;

namespace {

constexpr float kNormEps = 1e-5f;
constexpr int kAudioPositions = 1500;
constexpr int kFrames = 3000;
// The cross-attention's audio positions come in four blocks (the last 36 positions short):
// four tasks a head keep pools of four and eight threads evenly busy, and a block's keys and
// values of one head, 48 KiB each, stay in a core's second-level cache. Whole multiples of
// 64 positions suit the tiled kernel (attendTiles), which reads a short block's keys to the
// next multiple (zeros there).
constexpr int64_t kCrossBlocks = 4;
constexpr int64_t kCrossBlock = 384;
static_assert(kCrossBlocks * kCrossBlock >= kAudioPositions && (kCrossBlocks - 1) * kCrossBlock < kAudioPositions);
static_assert(kCrossBlock % 64 == 0);

// Where one head's block starts in a layer's cross-attention keys (or values): by head, then
// block; inside it the keys and values lie as attendTiles reads them.
int64_t crossBlockStart(int64_t head, int64_t block, int64_t headDim) {
    return (head * kCrossBlocks + block) * headDim * kCrossBlock;
}

// A step's stages, kStagesPerLayer a layer in this order, then the vocabulary's product.
enum Stage : int { kQkv, kSelf, kOut, kCrossQuery, kCross, kCrossOut, kFc1, kFc2, kStagesPerLayer };

// Positions a column of the self-attention's cache holds: the context, rounded up to the tiled
// kernel's 64.
int64_t selfStride(int64_t context) { return (context + 63) / 64 * 64; }

void layerNormRows(ggml::ThreadPool& pool, const WhisperNorm& n, const float* x, float* y, int64_t rows, int64_t dim) {
    const auto& k = kernels();
    pool.parallelFor(rows, [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) k.layerNorm(x + r * dim, n.weight.data(), n.bias.data(), y + r * dim, dim, kNormEps);
    });
}

void geluAll(ggml::ThreadPool& pool, float* x, int64_t count) {
    const auto& k = kernels();
    pool.parallelFor((count + 4095) / 4096, [&](int64_t b, int64_t e) {
        const int64_t lo = b * 4096, hi = std::min(count, e * 4096);
        k.gelu(x + lo, hi - lo);
    });
}

void addAll(ggml::ThreadPool& pool, float* y, const float* x, int64_t count) {
    const auto& k = kernels();
    pool.parallelFor((count + 4095) / 4096, [&](int64_t b, int64_t e) {
        const int64_t lo = b * 4096, hi = std::min(count, e * 4096);
        k.add(y + lo, x + lo, hi - lo);
    });
}

// Products of one input with what follows each (a gelu, a residual add): in one pass over the
// pool where the encoder rounds to bfloat16 on the AVX-512 BF16 products, else one product
// each with that step as a pass of its own (`scratch` holds a residual's sums).
void encoderProducts(ggml::ThreadPool& pool, ggml::MatMulPrecision precision, const float* a, int64_t rows,
                     int64_t lda, std::initializer_list<ggml::ProductOutput> outputs, float* scratch) {
    using ggml::ProductEpilogue;
    if (precision == ggml::MatMulPrecision::bfloat16 && !ggml::tilesAvailable() && rows >= 16 &&
        ggml::bf16Products(pool, a, rows, lda, outputs.begin(), int(outputs.size())))
        return;
    for (const ggml::ProductOutput& o : outputs) {
        const int64_t n = o.w->rows();
        float* c = o.then == ProductEpilogue::accumulate ? scratch : o.c;
        matMul(pool, *o.w, o.bias, a, rows, lda, c, n, precision);
        if (o.then == ProductEpilogue::gelu) geluAll(pool, o.c, rows * n);
        if (o.then == ProductEpilogue::accumulate) addAll(pool, o.c, scratch, rows * n);
    }
}

}  // namespace

WhisperNetwork::WhisperNetwork(const WhisperModel& model, ggml::ThreadPool& pool, ggml::MatMulPrecision encoderPrecision)
    : model_(model), pool_(pool), encoderPrecision_(encoderPrecision) {
    const auto& hp = model.hparams();
    const size_t T = size_t(hp.nTextState);
    crossKeys_.resize(size_t(hp.nTextLayer));
    crossValues_.resize(size_t(hp.nTextLayer));
    selfKeys_.assign(size_t(hp.nTextLayer), std::vector<float>(size_t(selfStride(hp.nTextCtx)) * T));
    selfValues_.assign(size_t(hp.nTextLayer), std::vector<float>(size_t(selfStride(hp.nTextCtx)) * T));
    x_.resize(T);
    h_.resize(T);
    q_.resize(T);
    k_.resize(T);
    v_.resize(T);
    attn_.resize(T);
    tmp_.resize(T);
    mlp_.resize(4 * T);
    scores_.resize(size_t(hp.nTextHead) * size_t(selfStride(hp.nTextCtx)));
    logits_.resize(size_t(hp.nVocab));
    threadWeights_.assign(size_t(pool.size()), std::vector<float>(kCrossBlock));
    const int stages = hp.nTextLayer * kStagesPerLayer + 1;
    stageCounters_.reset(new StageCounter[size_t(stages)]);
    shares_.reset(new ShareCounter[size_t(stages) * size_t(pool.size())]);
    stageChunks_.assign(size_t(stages), 0);
    stageGrain_.assign(size_t(stages), 1);
    for (int s = 0; s < stages; ++s) {
        ggml::MatVecJob jobs[3];
        if (const int count = products(s, jobs)) {
            int64_t rows = 0;
            for (int j = 0; j < count; ++j) rows += jobs[j].w->rows();
            stageGrain_[size_t(s)] = ggml::matVecGrain(jobs, count, pool.size());
            stageChunks_[size_t(s)] = (rows + stageGrain_[size_t(s)] - 1) / stageGrain_[size_t(s)];
        } else if (s % kStagesPerLayer == kCross) {
            stageChunks_[size_t(s)] = hp.nTextHead * kCrossBlocks;
        }
    }
    crossMax_.resize(size_t(hp.nTextHead * kCrossBlocks));
    crossSum_.resize(crossMax_.size());
    crossOut_.resize(size_t(kCrossBlocks) * T);

    // Every buffer of the encoder is allocated and touched now, with the model's
    // other set-up, rather than inside the first window.
    const int64_t S = hp.nAudioState, N = kAudioPositions;
    enc_.cols.assign(size_t(std::max<int64_t>(kFrames * 3 * hp.nMels, N * 3 * S)), 0.0f);
    enc_.h1.assign(size_t(kFrames * S), 0.0f);
    for (auto* v : {&enc_.x, &enc_.h, &enc_.q, &enc_.k, &enc_.v, &enc_.a}) v->assign(size_t(N * S), 0.0f);
    enc_.big.assign(size_t(N * 4 * S), 0.0f);
    enc_.kv.assign(size_t(N) * T, 0.0f);
    for (size_t l = 0; l < crossKeys_.size(); ++l) {
        crossKeys_[l].assign(size_t(kCrossBlocks * kCrossBlock) * T, 0);
        crossValues_[l].assign(size_t(kCrossBlocks * kCrossBlock) * T, 0);
    }
    // OpenBLAS sets up its work buffers on a thread's first product.
    pool.parallelForDynamic(pool.size(), 1, [](int64_t, int64_t, int) {
        float a[64] = {}, b[64] = {}, c[64];
        ggml::sgemm(false, 8, 8, 8, 1.0f, a, 8, b, 8, 0.0f, c, 8);
    });
    // The first window after a load would run cold: the products' and attention's scratch memory
    // is allocated and faulted in on each thread's first use, and the first read of each page of
    // the mapped weights costs far more than later ones. A silent window through the
    // convolutions, one block (the others have its shapes) and the cross-attention keys and
    // values sets the scratch up; one read of every page of the file does the rest.
    const std::vector<float> silence(size_t(hp.nMels) * kFrames, 0.0f);
    convolve(silence.data());
    encoderBlock(model.encoderLayers.front());
    prepareCrossAttention();
    model.touchPages(pool);
}

// Both of attention's products round to bfloat16 where the encoder's products do on AVX-512 BF16.
void WhisperNetwork::encoderAttention(const float* q, const float* k, const float* v, float* out) {
    const auto& hp = model_.hparams();
    const int64_t S = hp.nAudioState;
    const int heads = int(hp.nAudioHead), hd = int(S / hp.nAudioHead);
    const auto attend = encoderPrecision_ == ggml::MatMulPrecision::exact ? ggml::attention : ggml::attentionBf16;
    attend(pool_, q, S, k, S, v, S, out, S, kAudioPositions, heads, hd);
}

void WhisperNetwork::encode(const float* mel) {
    convolve(mel);
    for (const auto& layer : model_.encoderLayers) encoderBlock(layer);
    prepareCrossAttention();
    position_ = 0;
}

// Buffers stay allocated between windows: fresh pages for every window cost faults and zeroing.
void WhisperNetwork::convolve(const float* mel) {
    const auto& hp = model_.hparams();
    const int64_t S = hp.nAudioState, nMels = hp.nMels;

    // conv1 (stride 1, padding 1) as a product over (channel, tap) columns.
    auto& cols = enc_.cols;
    pool_.parallelFor(kFrames, [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
            float* c = cols.data() + t * 3 * nMels;
            for (int64_t ch = 0; ch < nMels; ++ch) {
                const float* row = mel + ch * kFrames;
                for (int k = 0; k < 3; ++k) {
                    const int64_t src = t + k - 1;
                    c[ch * 3 + k] = src >= 0 && src < kFrames ? row[src] : 0.0f;
                }
            }
        }
    });
    auto& h1 = enc_.h1;
    matMul(pool_, model_.conv1, model_.conv1Bias.data(), cols.data(), kFrames, 3 * nMels, h1.data(), S);
    geluAll(pool_, h1.data(), int64_t(h1.size()));

    // conv2 (stride 2, padding 1).
    pool_.parallelFor(kAudioPositions, [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
            float* c = cols.data() + t * 3 * S;
            for (int k = 0; k < 3; ++k) {
                const int64_t src = 2 * t + k - 1;
                for (int64_t ch = 0; ch < S; ++ch) {
                    c[ch * 3 + k] = src >= 0 && src < kFrames ? h1[size_t(src * S + ch)] : 0.0f;
                }
            }
        }
    });
    auto& x = enc_.x;
    matMul(pool_, model_.conv2, model_.conv2Bias.data(), cols.data(), kAudioPositions, 3 * S, x.data(), S);
    geluAll(pool_, x.data(), int64_t(x.size()));
    addAll(pool_, x.data(), model_.encoderPosition.data(), int64_t(x.size()));
}

void WhisperNetwork::encoderBlock(const WhisperEncoderLayer& layer) {
    using ggml::ProductEpilogue;
    const auto& hp = model_.hparams();
    const int64_t S = hp.nAudioState, D = S / hp.nAudioHead, N = kAudioPositions;
    float* const x = enc_.x.data();
    float* const h = enc_.h.data();
    float* const q = enc_.q.data();
    const float scale = 1.0f / std::sqrt(float(D));

    layerNormRows(pool_, layer.attnLn, x, h, N, S);
    encoderProducts(pool_, encoderPrecision_, h, N, S,
                    {{layer.attn.query.weight, layer.attn.query.biasOrNull(), q, S},
                     {layer.attn.key.weight, nullptr, enc_.k.data(), S},
                     {layer.attn.value.weight, layer.attn.value.biasOrNull(), enc_.v.data(), S}},
                    nullptr);
    // The scale goes into the queries (the shared kernel takes them scaled).
    pool_.parallelFor(N, [&](int64_t b, int64_t e) {
        for (float* p = q + b * S; p < q + e * S; ++p) *p *= scale;
    });
    encoderAttention(q, enc_.k.data(), enc_.v.data(), enc_.a.data());
    encoderProducts(pool_, encoderPrecision_, enc_.a.data(), N, S,
                    {{layer.attn.out.weight, layer.attn.out.biasOrNull(), x, S, ProductEpilogue::accumulate}}, h);

    layerNormRows(pool_, layer.mlpLn, x, h, N, S);
    encoderProducts(pool_, encoderPrecision_, h, N, S,
                    {{layer.fc1.weight, layer.fc1.biasOrNull(), enc_.big.data(), 4 * S, ProductEpilogue::gelu}}, nullptr);
    encoderProducts(pool_, encoderPrecision_, enc_.big.data(), N, 4 * S,
                    {{layer.fc2.weight, layer.fc2.biasOrNull(), x, S, ProductEpilogue::accumulate}}, h);
}

void WhisperNetwork::prepareCrossAttention() {
    const auto& hp = model_.hparams();
    const int64_t S = hp.nAudioState, T = hp.nTextState, D = T / hp.nTextHead, N = kAudioPositions;
    const auto& kt = kernels();
    encoded_.resize(size_t(N * S));
    layerNormRows(pool_, model_.encoderLn, enc_.x.data(), encoded_.data(), N, S);

    // Cross-attention keys and values of every decoder layer, kept as halves in blocks of
    // audio positions: a decoder step reads each head's block of keys and of values as one
    // stretch of memory, in the order the kernel takes them (crossBlockStart(), then
    // ggml::attendKeyAt and attendValueAt: runs of 64 and of 16 positions of a column).
    auto& kv = enc_.kv;
    const int64_t B = kCrossBlocks;
    auto toBlocks = [&](std::vector<uint16_t>& out, bool keys) {
        const int64_t run = keys ? 64 : 16;
        pool_.parallelFor(T, [&](int64_t b, int64_t e) {
            std::vector<float> column(static_cast<size_t>(N));
            for (int64_t c = b; c < e; ++c) {
                for (int64_t p = 0; p < N; ++p) column[size_t(p)] = kv[size_t(p * T + c)];
                const int64_t head = c / D, d = c % D;
                for (int64_t block = 0; block < B; ++block) {
                    uint16_t* const start = out.data() + crossBlockStart(head, block, D);
                    for (int64_t p = 0; p < kCrossBlock && block * kCrossBlock + p < N; p += run) {
                        const int64_t at = keys ? ggml::attendKeyAt(d, p, D) : ggml::attendValueAt(d, p, D, kCrossBlock);
                        kt.toHalf(column.data() + block * kCrossBlock + p, start + at,
                                  std::min(run, N - block * kCrossBlock - p));
                    }
                }
            }
        });
    };
    for (size_t l = 0; l < model_.decoderLayers.size(); ++l) {
        const auto& cross = model_.decoderLayers[l].cross;
        matMul(pool_, *cross.key.weight, nullptr, encoded_.data(), N, S, kv.data(), T);
        toBlocks(crossKeys_[l], true);
        matMul(pool_, *cross.value.weight, cross.value.biasOrNull(), encoded_.data(), N, S, kv.data(), T);
        toBlocks(crossValues_[l], false);
    }
}

int WhisperNetwork::products(int stage, ggml::MatVecJob* jobs) {
    const size_t l = size_t(stage / kStagesPerLayer);
    if (l == model_.decoderLayers.size()) {
        jobs[0] = {model_.tokenEmbedding, nullptr, h_.data(), logits_.data()};
        return 1;
    }
    const auto& layer = model_.decoderLayers[l];
    float* const q = q_.data();
    float* const tmp = tmp_.data();
    switch (stage % kStagesPerLayer) {
    case kQkv:
        jobs[0] = {layer.attn.query.weight, layer.attn.query.biasOrNull(), h_.data(), q};
        jobs[1] = {layer.attn.key.weight, nullptr, h_.data(), k_.data()};
        jobs[2] = {layer.attn.value.weight, layer.attn.value.biasOrNull(), h_.data(), v_.data()};
        return 3;
    case kOut: jobs[0] = {layer.attn.out.weight, layer.attn.out.biasOrNull(), attn_.data(), tmp}; return 1;
    case kCrossQuery: jobs[0] = {layer.cross.query.weight, layer.cross.query.biasOrNull(), h_.data(), q}; return 1;
    case kCrossOut: jobs[0] = {layer.cross.out.weight, layer.cross.out.biasOrNull(), attn_.data(), tmp}; return 1;
    case kFc1: jobs[0] = {layer.fc1.weight, layer.fc1.biasOrNull(), h_.data(), mlp_.data()}; return 1;
    case kFc2: jobs[0] = {layer.fc2.weight, layer.fc2.biasOrNull(), mlp_.data(), tmp}; return 1;
    default: return 0;
    }
}

// A head's cache holds its keys and values as the tiled kernel reads them, selfStride()
// positions a column (positions past this one hold zeros or an earlier sequence's values, which
// get no weight): a head's keys stream from memory in one stretch, where rows of a column's
// positions had the kernel wait on the first line of each of 64 rows.
void WhisperNetwork::selfHead(size_t l, int64_t head) {
    const auto& hp = model_.hparams();
    const int64_t T = hp.nTextState, D = T / hp.nTextHead, ctx = selfStride(hp.nTextCtx);
    const int pos = position_;
    float* keys = selfKeys_[l].data() + head * D * ctx;
    float* values = selfValues_[l].data() + head * D * ctx;
    const int64_t c0 = head * D;
    for (int64_t d = 0; d < D; ++d) {
        keys[ggml::attendKeyAt(d, pos, D)] = k_[size_t(c0 + d)];
        values[ggml::attendValueAt(d, pos, D, ctx)] = v_[size_t(c0 + d)];
    }
    float top;
    float* o = attn_.data() + c0;
    const float sum = kernels().attendTiles(ggml::GgmlType::f32, q_.data() + c0, keys, values, ctx, D, pos + 1,
                                            1.0f / std::sqrt(float(D)), scores_.data() + head * ctx, o, &top);
    for (int64_t d = 0; d < D; ++d) o[d] /= sum;
}

void WhisperNetwork::stageChunk(int stage, int64_t chunk, int thread) {
    const auto& hp = model_.hparams();
    const int64_t T = hp.nTextState, H = hp.nTextHead, D = T / H, B = kCrossBlocks;
    const size_t l = size_t(stage / kStagesPerLayer);
    const int kind = l == model_.decoderLayers.size() ? -1 : stage % kStagesPerLayer;
    if (kind == kSelf) {
        selfHead(l, chunk);
    } else if (kind == kCross) {
        // Each head's attention over one block of positions per task, its exponentials relative
        // to the block's largest score (weighed in stageDone). Blocks follow the shape alone, so
        // the sums are the same at any thread count.
        const int64_t head = chunk / B, block = chunk % B;
        const int64_t len = std::min(kCrossBlock, kAudioPositions - block * kCrossBlock);
        const int64_t first = crossBlockStart(head, block, D);
        crossSum_[size_t(chunk)] = kernels().attendTiles(ggml::GgmlType::f16, q_.data() + head * D, crossKeys_[l].data() + first,
                                                         crossValues_[l].data() + first, kCrossBlock, D, len,
                                                         1.0f / std::sqrt(float(D)), threadWeights_[size_t(thread)].data(),
                                                         crossOut_.data() + chunk * D, &crossMax_[size_t(chunk)]);
    } else {
        ggml::MatVecJob jobs[3];
        const int count = products(stage, jobs);
        const int64_t grain = stageGrain_[size_t(stage)];
        int64_t total = 0;
        for (int j = 0; j < count; ++j) total += jobs[j].w->rows();
        const int64_t b = chunk * grain, e = std::min(total, b + grain);
        ggml::matVecRows(jobs, count, b, e);
    }
}

// What follows a stage's chunks, on the thread that ended the last of them.
void WhisperNetwork::stageDone(int stage) {
    const auto& hp = model_.hparams();
    const int64_t T = hp.nTextState, H = hp.nTextHead, D = T / H, B = kCrossBlocks;
    const auto& kt = kernels();
    const size_t l = size_t(stage / kStagesPerLayer);
    if (l == model_.decoderLayers.size()) return;
    const auto& layer = model_.decoderLayers[l];
    switch (stage % kStagesPerLayer) {
    case kSelf:
        if (stageChunks_[size_t(stage)] == 0)
            for (int64_t head = 0; head < H; ++head) selfHead(l, head);
        break;
    case kOut:
        kt.add(x_.data(), tmp_.data(), T);
        kt.layerNorm(x_.data(), layer.crossLn.weight.data(), layer.crossLn.bias.data(), h_.data(), T, kNormEps);
        break;
    case kCross:
        // The blocks of a head weighed by their share of the whole softmax.
        for (int64_t head = 0; head < H; ++head) {
            const float* m = crossMax_.data() + head * B;
            const float top = *std::max_element(m, m + B);
            float weights[kCrossBlocks], total = 0.0f;
            for (int64_t block = 0; block < B; ++block) {
                weights[block] = std::exp(m[block] - top);
                total += weights[block] * crossSum_[size_t(head * B + block)];
            }
            float* o = attn_.data() + head * D;
            std::fill(o, o + D, 0.0f);
            for (int64_t block = 0; block < B; ++block)
                kt.scaleAdd(o, crossOut_.data() + (head * B + block) * D, weights[block] / total, D);
        }
        break;
    case kCrossOut:
        kt.add(x_.data(), tmp_.data(), T);
        kt.layerNorm(x_.data(), layer.mlpLn.weight.data(), layer.mlpLn.bias.data(), h_.data(), T, kNormEps);
        break;
    case kFc1: kt.gelu(mlp_.data(), 4 * T); break;
    case kFc2: {
        kt.add(x_.data(), tmp_.data(), T);
        const WhisperNorm& next = l + 1 < model_.decoderLayers.size() ? model_.decoderLayers[l + 1].attnLn : model_.decoderLn;
        kt.layerNorm(x_.data(), next.weight.data(), next.bias.data(), h_.data(), T, kNormEps);
        break;
    }
    default: break;
    }
}

WhisperNetwork::StageShare WhisperNetwork::share(int stage, int owner, int threads) const {
    const int64_t chunks = stageChunks_[size_t(stage)];
    const bool vocabulary = stage == int(model_.decoderLayers.size()) * kStagesPerLayer;
    return {chunks * owner / threads, chunks * (owner + 1) / threads, vocabulary && vocabularyBackwards_};
}

// A thread that has to wait for a stage to open asks for the start of its share's weights
// meanwhile (they do not depend on the stage before): at every stage's end the threads done
// first left the memory idle while the last ones finished, and the processor's own prefetching
// starts afresh at each new stretch of rows.
void WhisperNetwork::prefetchShare(int stage, int thread, int threads) {
    constexpr int64_t kBytes = 32 * 1024;
    const StageShare own = share(stage, thread, threads);
    if (own.size() == 0) return;
    const size_t l = size_t(stage / kStagesPerLayer);
    const bool vocabulary = l == model_.decoderLayers.size();
    const int64_t first = own.at(0);
    auto fetch = [](const void* from, int64_t bytes) {
        const char* p = static_cast<const char*>(from);
        for (int64_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
    };
    if (!vocabulary && stage % kStagesPerLayer == kCross) {
        const int64_t D = model_.hparams().nTextState / model_.hparams().nTextHead;
        const int64_t at = crossBlockStart(first / kCrossBlocks, first % kCrossBlocks, D);
        fetch(crossKeys_[l].data() + at, std::min<int64_t>(kBytes, D * kCrossBlock * 2));
        return;
    }
    ggml::MatVecJob jobs[3];
    const int count = products(stage, jobs);
    int64_t row = first * stageGrain_[size_t(stage)], left = kBytes;
    for (int j = 0; j < count && left > 0; ++j) {
        const int64_t rows = jobs[j].w->rows();
        if (row >= rows) {
            row -= rows;
            continue;
        }
        const int64_t bytes = std::min(left, (rows - row) * jobs[j].w->rowBytes());
        fetch(jobs[j].w->data + row * jobs[j].w->rowBytes(), bytes);
        left -= bytes;
        row = 0;
    }
}

// One participant of a step's job: each stage's chunks go to whichever participant takes them,
// and the participant that ends a stage's last chunk runs what follows it and opens the next
// stage (stages of no chunks it runs at once). The others wait for that with a spin: a job a
// stage, as before, cost the stage a hand-over of the pool and its workers' late start, 33 to
// over a hundred times a step.
void WhisperNetwork::runStages(int thread) {
    const int stages = stageCount_, threads = pool_.size();
    for (int s = 0; s < stages; ++s) {
        const int64_t chunks = stageChunks_[size_t(s)];
        if (chunks == 0) continue;
        if (stageOpen_.value.load(std::memory_order_acquire) < s) prefetchShare(s, thread, threads);
        for (int round = 0; stageOpen_.value.load(std::memory_order_acquire) < s; ++round) {
            if (round < 4000) {
                MB_PAUSE();
            } else {
                std::this_thread::yield();
            }
        }
        // A thread takes the chunks of its own share of the stage first, then what is left of
        // the others' (a preempted or late thread's): so each thread reads the same rows every
        // step, and they stay in its core's second-level cache and its part of the last-level
        // one, where chunks going to whichever thread came first had every step's weights come
        // from memory (the tiny model's 66 MB a step fit the caches of eight cores together).
        // Inside a share the vocabulary's rows go forwards and backwards by turns, so that the
        // rows a thread read last are still in its cache.
        int64_t ran = 0;
        for (int k = 0; k < threads; ++k) {
            const int owner = (thread + k) % threads;
            const StageShare own = share(s, owner, threads);
            std::atomic<int64_t>& handed = shares_[size_t(s) * size_t(threads) + size_t(owner)].next;
            if (k > 0 && handed.load(std::memory_order_relaxed) >= own.size()) continue;
            for (int64_t i; (i = handed.fetch_add(1, std::memory_order_relaxed)) < own.size(); ++ran)
                stageChunk(s, own.at(i), thread);
        }
        // A thread counts its chunks once it finds none left, not one by one: every chunk's count
        // on the one shared line cost a transfer of it between the cores, which made the short
        // products' stages (a few microseconds of work) several times as long.
        if (ran == 0 ||
            stageCounters_[size_t(s)].done.fetch_add(ran, std::memory_order_acq_rel) + ran < chunks)
            continue;
        stageDone(s);
        int next = s + 1;
        for (; next < stages && stageChunks_[size_t(next)] == 0; ++next) stageDone(next);
        stageOpen_.value.store(next, std::memory_order_release);
    }
}

const float* WhisperNetwork::decode(int32_t token, bool wantLogits) {
    const auto& hp = model_.hparams();
    const int64_t T = hp.nTextState;
    const auto& kt = kernels();
    const int pos = position_;
    if (pos >= hp.nTextCtx) throw std::length_error("the decoder context is full");

    const auto* emb = model_.tokenEmbedding;
    kt.toFloat(emb->type, emb->row(token), x_.data(), T);
    kt.add(x_.data(), model_.decoderPosition.data() + size_t(pos) * size_t(T), T);
    const auto& first = model_.decoderLayers.front().attnLn;
    kt.layerNorm(x_.data(), first.weight.data(), first.bias.data(), h_.data(), T, kNormEps);

    const int layers = int(model_.decoderLayers.size());
    stageCount_ = layers * kStagesPerLayer + (wantLogits ? 1 : 0);
    // A head a task once the cache is more than a few positions long: the cached rows come
    // from memory, which one thread alone reads several times slower than the pool.
    const int64_t selfTasks = (pos + 1) * T >= 8192 ? hp.nTextHead : 0;
    for (int s = 0; s < stageCount_; ++s) {
        stageCounters_[size_t(s)].done.store(0, std::memory_order_relaxed);
        for (int t = 0; t < pool_.size(); ++t)
            shares_[size_t(s) * size_t(pool_.size()) + size_t(t)].next.store(0, std::memory_order_relaxed);
    }
    for (int l = 0; l < layers; ++l) stageChunks_[size_t(l * kStagesPerLayer + kSelf)] = selfTasks;
    stageOpen_.value.store(0, std::memory_order_relaxed);
    pool_.parallelForDynamic(pool_.size(), 1, [&](int64_t, int64_t, int thread) { runStages(thread); });
    ++position_;
    if (!wantLogits) return nullptr;
    vocabularyBackwards_ = !vocabularyBackwards_;
    return logits_.data();
}

}  // namespace mb
