#include "runtimes/diarization/DiarizationNetwork.h"

#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/ByteMatMul.h"
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

// The buffer with room for n values, from a cache line's start: it only ever grows, so that
// the calls of a recording, whose lengths differ, neither refill nor move it. Rows whose
// lengths are whole cache lines then start on one too: a vector's own start (16 bytes past
// a line where the allocator maps it) had every 64-byte load and store of a row straddle two
// lines, and two threads writing the panels either side of a boundary share its line.
constexpr size_t kLineBytes = 64;
template <class T>
T* room(std::vector<T>& v, int64_t n) {
    constexpr size_t line = kLineBytes / sizeof(T);
    if (v.size() < size_t(n) + line) v.resize(size_t(n) + line);
    const auto at = reinterpret_cast<uintptr_t>(v.data());
    return v.data() + (-at / sizeof(T)) % line;
}

// A call's hundreds of rows make many blocks of rows in each panel: the threads share them, so
// one the system preempted holds up a block, not an eighth of the product.
constexpr ggml::ProductSplit kSplit = ggml::ProductSplit::sharedPanels;

}  // namespace

DiarizationNetwork::DiarizationNetwork(const DiarizationModel& model, ggml::ThreadPool& pool,
                                       ggml::MatMulPrecision precision)
    : model_(model), pool_(pool), precision_(precision) {
    const ggml::CpuPlan& plan = ggml::cpuPlan();
    rotateRow_ = rotaryRowKernel(plan.kernels, model.hparams().headDim());
    if (precision == ggml::MatMulPrecision::reduced && !plan.tiles) {
        // Without the tile unit the 8-bit products take the step after them along; without
        // VNNI too they still take 8-bit integers on AVX2: the network's results bear their
        // rounding (the reference tests' bound).
        fused_ = plan.eightBit != ggml::ProductPath::floats ? Fused::vnni : Fused::bytes;
        rowKernels_ = ggml::fusedRowKernels(form());
        quantiseRow_ = rowKernels_ ? rowKernels_->quantiseRow : nullptr;
        if (rowKernels_) packed_ = &model.packedLayers(*rowKernels_);
    }
}

bool DiarizationNetwork::takesBytes(const ggml::GgmlTensor& w, int64_t rows) const {
    return quantiseRow_ && rows >= 16 && w.type == ggml::GgmlType::q8_0 && w.rows() % 32 == 0 && w.ne[0] % 32 == 0;
}

ggml::ByteRows DiarizationNetwork::byteRows(ByteBuffer& buffer, int64_t rows, int64_t k) {
    // Whole passes of the kernels' four rows; the rows past `rows` reach no output.
    const int64_t padded = (rows + 3) / 4 * 4;
    return {room(buffer.levels, padded * k), room(buffer.scales, padded * (k / 32))};
}

DiarizationNetwork::Input DiarizationNetwork::normed(const ggml::GgmlTensor& w, const float* x, const float* nw,
                                                     const float* nb, int64_t rows) {
    const int64_t d = model_.hparams().dModel;
    if (!takesBytes(w, rows)) {
        float* const norm = room(norm_, rows * d);
        layerNormRows(x, nw, nb, norm, rows);
        return {norm, d, {}};
    }
    const ggml::ByteRows out = byteRows(normBytes_, rows, d);
    // Each row normalised into its thread's row and rounded from there, in one pass.
    float* const scratch = room(rowScratch_, int64_t(pool_.size()) * d);
    const auto& k = ggml::kernels();
    const int64_t grain = std::max<int64_t>(1, (rows + 4 * pool_.size() - 1) / (4 * pool_.size()));
    pool_.parallelForDynamic(rows, grain, [&](int64_t lo, int64_t hi, int thread) {
        float* const row = scratch + thread * d;
        for (int64_t r = lo; r < hi; ++r) {
            k.layerNorm(x + r * d, nw, nb, row, d, 1e-5f);
            quantiseRow_(row, d, out.levels + r * d, out.scales + r * (d / 32));
        }
    });
    return {nullptr, d, out};
}

void DiarizationNetwork::product(const ggml::GgmlTensor& w, const float* bias, const Input& in, int64_t rows, float* c,
                                 int64_t ldc, ggml::ProductEpilogue epilogue) {
    if (!in.floats) {
        ggml::fusedByteProduct(form(), pool_, w, bias, in.bytes, rows, c, ldc, epilogue, kSplit);
        return;
    }
    product(w, bias, in.floats, rows, in.ld, c, ldc, epilogue);
}

void DiarizationNetwork::product(const ggml::GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                                 int64_t lda, float* c, int64_t ldc, ggml::ProductEpilogue epilogue) {
    if (rows >= 16 &&
        ((fused_ == Fused::vnni && ggml::vnniMatMulFused(pool_, w, bias, a, rows, lda, c, ldc, epilogue, kSplit)) ||
         (fused_ == Fused::bytes && ggml::byteMatMul(pool_, w, bias, a, rows, lda, c, ldc, epilogue, kSplit))))
        return;
    const int64_t n = w.rows();
    const auto& kt = ggml::kernels();
    switch (epilogue) {
    case ggml::ProductEpilogue::store: ggml::matMul(pool_, w, bias, a, rows, lda, c, ldc, precision_); return;
    case ggml::ProductEpilogue::gelu:
        ggml::matMul(pool_, w, bias, a, rows, lda, c, ldc, precision_);
        pool_.parallelFor(rows, [&](int64_t lo, int64_t hi) {
            for (int64_t r = lo; r < hi; ++r) kt.gelu(c + r * ldc, n);
        });
        return;
    case ggml::ProductEpilogue::accumulate: {
        float* results = room(results_, rows * n);
        ggml::matMul(pool_, w, bias, a, rows, lda, results, n, precision_);
        pool_.parallelFor(rows, [&](int64_t lo, int64_t hi) {
            for (int64_t r = lo; r < hi; ++r) kt.add(c + r * ldc, results + r * n, n);
        });
        return;
    }
    }
}

void DiarizationNetwork::layerNormRows(const float* x, const float* w, const float* b, float* y, int64_t rows) {
    const int64_t d = model_.hparams().dModel;
    const auto& k = ggml::kernels();
    pool_.parallelFor(rows, [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) k.layerNorm(x + r * d, w, b, y + r * d, d, 1e-5f);
    });
}

void DiarizationNetwork::embed(const float* stacked, int64_t rows, float* out) {
    const DiarizationHparams& hp = model_.hparams();
    product(model_.stackingProjection(), nullptr, stacked, rows, int64_t(hp.stacking) * hp.featIn, out, hp.dModel);
}

// Rotary angles p * base^(-2i/headDim) for positions [0, rows), in double before rounding.
void DiarizationNetwork::rotaryTable(int64_t rows) {
    if (rows <= rotaryRows_) return;
    const int64_t half = model_.hparams().headDim() / 2;
    cos_.resize(size_t(rows * half));
    sin_.resize(size_t(rows * half));
    const double base = model_.hparams().ropeBase;
    for (int64_t p = 0; p < rows; ++p) {
        for (int64_t i = 0; i < half; ++i) {
            const double angle = double(p) * std::pow(base, -2.0 * double(i) / double(2 * half));
            cos_[size_t(p * half + i)] = float(std::cos(angle));
            sin_[size_t(p * half + i)] = float(std::sin(angle));
        }
    }
    rotaryRows_ = rows;
}

// Rotate-half positions on rows [lo, hi) of queries and keys (pairs i, i + half of each head);
// the queries also take the 1/sqrt(head dim) of the scores.
void DiarizationNetwork::rotate(float* qkv, int64_t lo, int64_t hi) const {
    const DiarizationHparams& hp = model_.hparams();
    const int64_t d = hp.dModel, H = hp.nHeads, hd = hp.headDim(), half = hd / 2, ld = 3 * d;
    const float scale = 1.0f / std::sqrt(float(hd));
    for (int64_t t = lo; t < hi; ++t) {
        const float* c = cos_.data() + t * half;
        const float* s = sin_.data() + t * half;
        rotateRow_(qkv + t * ld, c, s, H, hd, scale);
        rotateRow_(qkv + t * ld + d, c, s, H, hd, 1.0f);
    }
}

void DiarizationNetwork::attend(const float* qkv, float* ctx, int64_t T) {
    const DiarizationHparams& hp = model_.hparams();
    const int64_t d = hp.dModel, ld = 3 * d;
    // The reduced path's attention rounds its products' inputs to bfloat16 where that is faster.
    const auto kernel = precision_ == ggml::MatMulPrecision::exact ? ggml::attention : ggml::attentionBf16;
    kernel(pool_, qkv, ld, qkv + d, ld, qkv + 2 * d, ld, ctx, d, T, int(hp.nHeads), int(hp.headDim()));
}

bool DiarizationNetwork::rowPasses(const DiarizationLayer& L, int64_t T) const {
    return packed_ && T >= 16 && (*packed_)[size_t(&L - model_.layers().data())][0];
}

// The block in three pool passes: the first LayerNorm, the qkv product and the rotation of a
// block of rows at a time; the attention; then the output product, the second LayerNorm and
// the feed-forward products of a block of rows at a time, past the model's packed weights (two
// passes where the attention takes its steps, each block attending its own queries first).
// Every product of a row block runs on one thread, so that no product waits at its end for
// the others' threads: the block's twelve passes were as many points where the threads met,
// each waiting for the one the system had preempted. The sums are the products' own, so the
// results are those of the passes apart.
void DiarizationNetwork::rowBlock(int layer, float* x, int64_t T) {
    const DiarizationHparams& hp = model_.hparams();
    const DiarizationLayer& L = model_.layers()[size_t(layer)];
    const int64_t d = hp.dModel, ff = hp.dFf, ld = 3 * d;
    const ggml::FusedRowKernels& rk = *rowKernels_;
    const DiarizationModel::PackedLayer& own = (*packed_)[size_t(layer)];
    // Blocks of whole passes of four rows, several a thread; one thread takes every row at
    // once, so that each piece of weights is read from L3 once a product, as the panels of the
    // products one by one are (blocks of 64 rows cost it a seventh of its time).
    const int64_t padded = (T + 3) / 4 * 4;
    const int64_t blockRows =
        pool_.size() == 1 ? padded : std::clamp<int64_t>((T / (8 * pool_.size()) + 3) / 4 * 4, 16, 64);
    const int64_t blocks = (padded + blockRows - 1) / blockRows;
    const ggml::ByteRows norm = byteRows(normBytes_, T, d), wide = byteRows(wideBytes_, T, ff), ctxBytes = byteRows(ctxBytes_, T, d);
    float* const scratch = room(rowScratch_, int64_t(pool_.size()) * d);
    float* const qkv = room(qkv_, T * ld);
    float* const ctx = room(ctx_, T * d);
    const auto& k = ggml::kernels();
    const auto normRows = [&](const float* nw, const float* nb, int64_t lo, int64_t hi, int thread) {
        for (int64_t r = lo; r < hi; ++r) {
            k.layerNorm(x + r * d, nw, nb, scratch + thread * d, d, 1e-5f);
            quantiseRow_(scratch + thread * d, d, norm.levels + r * d, norm.scales + r * (d / 32));
        }
    };
    // Where the attention takes its two steps, the first pass lays out each block's keys and
    // values as they come, and the second attends each block's queries before its products:
    // two passes a block, where the attention's own two made four.
    const int H = int(hp.nHeads), hd = int(hp.headDim());
    uint32_t* const kv = ggml::attentionBf16Steps(hd) ? room(kv_, ggml::bf16KeyValueWords(T, H, hd)) : nullptr;
    rotaryTable(T);
    pool_.parallelForDynamic(blocks, 1, [&](int64_t b, int64_t, int thread) {
        const int64_t m0 = b * blockRows, m1 = std::min(padded, m0 + blockRows), last = std::min(T, m1);
        normRows(L.norm1W, L.norm1B, m0, last, thread);
        rk.rows(*L.qkv, own[0], nullptr, norm, T, m0, m1, qkv, ld, ggml::ProductEpilogue::store, nullptr);
        rotate(qkv, m0, last);
        if (kv) ggml::layBf16KeyValues(qkv + d, ld, qkv + 2 * d, ld, T, H, hd, m0, last, kv);
    });
    if (!kv) attend(qkv, ctx, T);
    pool_.parallelForDynamic(blocks, 1, [&](int64_t b, int64_t, int thread) {
        const int64_t m0 = b * blockRows, m1 = std::min(padded, m0 + blockRows), last = std::min(T, m1);
        if (kv) ggml::attendBf16Rows(qkv, ld, kv, T, H, hd, m0, last, ctx, d);
        for (int64_t r = m0; r < last; ++r) quantiseRow_(ctx + r * d, d, ctxBytes.levels + r * d, ctxBytes.scales + r * (d / 32));
        rk.rows(*L.out, own[1], L.outBias, ctxBytes, T, m0, m1, x, d, ggml::ProductEpilogue::accumulate, nullptr);
        normRows(L.norm2W, L.norm2B, m0, last, thread);
        rk.rows(*L.fc1, own[2], L.fc1Bias, norm, T, m0, m1, nullptr, 0, ggml::ProductEpilogue::store, &wide);
        rk.rows(*L.fc2, own[3], L.fc2Bias, wide, T, m0, m1, x, d, ggml::ProductEpilogue::accumulate, nullptr);
    });
}

void DiarizationNetwork::attention(const DiarizationLayer& L, float* x, int64_t T) {
    const DiarizationHparams& hp = model_.hparams();
    const int64_t d = hp.dModel, ld = 3 * d;
    float* const qkv = room(qkv_, T * ld);
    product(*L.qkv, nullptr, normed(*L.qkv, x, L.norm1W, L.norm1B, T), T, qkv, ld);
    rotaryTable(T);
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) { rotate(qkv, lo, hi); });

    float* const ctx = room(ctx_, T * d);
    attend(qkv, ctx, T);
    product(*L.out, L.outBias, ctx, T, d, x, d, ggml::ProductEpilogue::accumulate);
}

void DiarizationNetwork::block(int layer, float* x, int64_t T) {
    const DiarizationLayer& L = model_.layers()[size_t(layer)];
    const int64_t d = model_.hparams().dModel, ff = model_.hparams().dFf;
    if (rowPasses(L, T)) {
        rowBlock(layer, x, T);
        return;
    }
    attention(L, x, T);
    const Input in = normed(*L.fc1, x, L.norm2W, L.norm2B, T);
    if (!in.floats && takesBytes(*L.fc2, T)) {
        // fc1's GELU goes to fc2 in its 8-bit input, a tile of rows at a time: no float rows
        // stored and read again, and no pass of fc2's own to round them.
        const ggml::ByteRows wide = byteRows(wideBytes_, T, ff);
        ggml::fusedByteProduct(form(), pool_, *L.fc1, L.fc1Bias, in.bytes, T, nullptr, 0, ggml::ProductEpilogue::store,
                               kSplit, &wide);
        product(*L.fc2, L.fc2Bias, Input{nullptr, ff, wide}, T, x, d, ggml::ProductEpilogue::accumulate);
        return;
    }
    float* const wide = room(wide_, T * ff);
    product(*L.fc1, L.fc1Bias, in, T, wide, ff, ggml::ProductEpilogue::gelu);
    product(*L.fc2, L.fc2Bias, wide, T, ff, x, d, ggml::ProductEpilogue::accumulate);
}

void DiarizationNetwork::head(const float* encoded, int64_t T, std::vector<float>& logits) {
    const DiarizationHparams& hp = model_.hparams();
    const int64_t d = hp.dModel, h = hp.hidden, up = hp.stacking, K = hp.speakers;
    float* const proj = room(proj_, T * h);
    product(model_.projection(), model_.projectionBias(), encoded, T, d, proj, h);
    // The upsampling convolution (kernel 3, zero padding 1 at both ends of the call) as one
    // product over the three taps of every row: input c * 3 + k is channel c of row t + k - 1.
    float* const taps = room(taps_, T * 3 * h);
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) {
            float* row = taps + t * 3 * h;
            for (int k = 0; k < 3; ++k) {
                const int64_t src = t + k - 1;
                if (src < 0 || src >= T) {
                    for (int64_t c = 0; c < h; ++c) row[c * 3 + k] = 0.0f;
                    continue;
                }
                const float* y = proj + src * h;
                for (int64_t c = 0; c < h; ++c) row[c * 3 + k] = y[c];
            }
        }
    });
    float* const upsampled = room(up_, T * up * h);
    product(model_.upsampling(), model_.upsamplingBias(), taps, T, 3 * h, upsampled, up * h);
    // Row t's outputs are `up` sub-frames of h values, output frames up * t onwards.
    const int64_t frames = T * up;
    pool_.parallelFor(frames * h, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i) upsampled[i] = std::max(0.0f, upsampled[i]);
    });
    float* const hidden = room(hidden_, frames * h);
    product(model_.dense(), model_.denseBias(), upsampled, frames, h, hidden, h);
    pool_.parallelFor(frames * h, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i) hidden[i] = std::max(0.0f, hidden[i]);
    });
    logits.resize(size_t(frames * K));
    product(model_.speakerOut(), model_.speakerOutBias(), hidden, frames, h, logits.data(), K);
}

void DiarizationNetwork::forward(const float* embeddings, int64_t T, std::vector<float>& logits,
                                 const CancellationToken& cancellation) {
    const int64_t d = model_.hparams().dModel;
    float* const x = room(x_, T * d);
    layerNormRows(embeddings, model_.embedNormW(), model_.embedNormB(), x, T);
    for (int n = 0; n < model_.hparams().nLayers; ++n) {
        cancellation.throwIfCancelled();
        block(n, x, T);
    }
    layerNormRows(x, model_.finalNormW(), model_.finalNormB(), x, T);
    head(x, T, logits);
}

}  // namespace mb
