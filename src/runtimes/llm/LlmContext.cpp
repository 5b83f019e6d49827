#include "runtimes/llm/LlmContext.h"

#include "runtimes/ggml/Kernels.h"
#include "runtimes/llm/LlmError.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace mb::llm {

using ggml::AffineMatrix;

namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

float softplus(float x) { return x > 20.0f ? x : std::log1p(std::exp(x)); }

// Sixteen float lanes, which the compiler vectorises (a sum in double runs one element at a
// time on the decode step's calling thread), added up in double.
double sumSquares(const float* x, int64_t n) {
    float lanes[16] = {};
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j) lanes[j] += x[i + j] * x[i + j];
    double ss = 0.0;
    for (const float v : lanes) ss += double(v);
    for (; i < n; ++i) ss += double(x[i]) * double(x[i]);
    return ss;
}

void rmsNorm(const float* x, const float* w, float* y, int64_t n, float eps) {
    const double ss = sumSquares(x, n);
    const float inv = float(1.0 / std::sqrt(ss / double(n) + double(eps)));
    for (int64_t i = 0; i < n; ++i) y[i] = x[i] * inv * w[i];
}

// The rotate-half position encoding's cosines and sines at one position, for the first
// `dims` values of a head: computed once per position and used for every head.
void ropeAngles(int64_t dims, double position, double theta, float* cosines, float* sines) {
    for (int64_t i = 0; i < dims / 2; ++i) {
        const double angle = position * std::pow(theta, -2.0 * double(i) / double(dims));
        cosines[i] = float(std::cos(angle));
        sines[i] = float(std::sin(angle));
    }
}

// Work buffers only grow: a resize upwards would write zeros over what the step then writes.
void grow(ggml::HugeVector<float>& buffer, int64_t floats) {
    if (buffer.size() < size_t(floats)) buffer.resize(size_t(floats));
}

void rope(float* x, int64_t dims, const float* cosines, const float* sines) {
    const int64_t half = dims / 2;
    for (int64_t i = 0; i < half; ++i) {
        const float c = cosines[i], s = sines[i];
        const float a = x[i], b = x[i + half];
        x[i] = a * c - b * s;
        x[i + half] = b * c + a * s;
    }
}

}  // namespace

LlmContext::LlmContext(std::shared_ptr<const LlmModel> model, ggml::ThreadPool& pool, ggml::MatMulPrecision precision,
                       ggml::MatMulPrecision logitsPrecision)
    : model_(std::move(model)), pool_(pool), precision_(precision), logitsPrecision_(logitsPrecision) {
    const LlmConfig& c = model_->config();
    const int64_t convFloats = (c.convKernel - 1) * c.convDim();
    recurrentFloats_ = c.linearValueHeads * c.linearKeyDim * c.linearValueDim;
    int64_t at = 0;
    for (const LlmLayer& L : model_->layers()) {
        const bool recurrent = L.kind == LlmLayerKind::linearAttention;
        convAt_.push_back(recurrent ? at : -1);
        recurrentAt_.push_back(recurrent ? at + convFloats : -1);
        if (recurrent) {
            ++recurrentLayers_;
            at += convFloats + recurrentFloats_;
        }
    }
    state_.assign(size_t(at), 0.0f);
    keys_.resize(size_t(c.layers));
    values_.resize(size_t(c.layers));
    scores_.resize(size_t(pool_.size()));
    reset();
}

void LlmContext::reserve(int64_t tokens) {
    const LlmConfig& c = model_->config();
    const bool gemma = c.family == LlmFamily::gemma3;
    const int64_t T = tokens, kv = c.kvHeads * c.headDim;
    const int64_t qWidth = c.heads * (gemma ? c.headDim : 2 * c.headDim);
    const int64_t recurrentOut = c.linearValueHeads * c.linearValueDim;
    for (auto* buffer : {&x_, &xn_, &r_}) grow(*buffer, T * c.hidden);
    grow(a_, std::max({T * c.intermediate, T * qWidth, recurrentLayers_ ? (c.convKernel - 1 + T) * c.convDim() : 0}));
    grow(b_, std::max({T * c.intermediate, T * kv, T * recurrentOut}));
    grow(c_, std::max(T * kv, T * c.linearValueHeads));
    grow(d_, T * c.linearValueHeads);
    grow(f_, std::max(T * c.heads * c.headDim, T * recurrentOut));
    for (auto& scores : scores_) grow(scores, T * T);
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (model_->layers()[i].kind == LlmLayerKind::linearAttention || !keys_[i].empty()) continue;
        for (auto* cache : {&keys_[i], &values_[i]}) {
            cache->reserve(size_t((T + kCacheAhead) * kv));
            cache->resize(size_t(T * kv));  // its first pages, touched now
            cache->clear();
        }
    }
}

void LlmContext::reset() {
    std::fill(state_.begin(), state_.end(), 0.0f);
    cutCaches(0);
}

std::span<const float> LlmContext::recurrentState(int64_t layer) const {
    const int64_t at = recurrentAt_.at(size_t(layer));
    if (at < 0) return {};
    return {state_.data() + at, size_t(recurrentFloats_)};
}

void LlmContext::save(Saved& into) const {
    into.position = position_;
    into.state.assign(state_.begin(), state_.end());
}

void LlmContext::restore(const Saved& saved) {
    if (saved.state.size() != state_.size()) throw LlmError("the saved state belongs to another model");
    std::copy(saved.state.begin(), saved.state.end(), state_.begin());
    cutCaches(saved.position);
}

void LlmContext::rewind(int64_t position) {
    if (recurrentLayers_ > 0 || position > position_) throw LlmError("the model state cannot be rewound");
    cutCaches(position);
}

void LlmContext::cutCaches(int64_t position) {
    position_ = position;
    const int64_t kv = model_->config().kvHeads * model_->config().headDim;
    // Kept allocated: the next prompt fills the same pages again.
    for (auto& k : keys_)
        if (!k.empty()) k.resize(size_t(position_ * kv));
    for (auto& v : values_)
        if (!v.empty()) v.resize(size_t(position_ * kv));
}

void LlmContext::appendToCache(ggml::HugeVector<float>& cache, const float* rows, int64_t floats) {
    const size_t need = cache.size() + size_t(floats);
    if (need > cache.capacity()) {
        // Room for a few thousand positions more at once: a decoded token then never waits
        // for new pages, and growing copies the cache only every so often.
        const int64_t kv = model_->config().kvHeads * model_->config().headDim;
        cache.reserve(std::max(need + size_t(kCacheAhead * kv), 2 * cache.capacity()));
    }
    cache.insert(cache.end(), rows, rows + floats);
}

void LlmContext::project(const AffineMatrix& w, const float* x, int64_t count, float* y,
                         const ggml::AffineRowPrepare& prepare) {
    if (count == 1) {
        if (prepare) prepare(0, 1);
        const ggml::AffineMatVecJob job{&w, x, y};
        ggml::affineMatVecBatch(pool_, &job, 1, precision_);
    } else {
        ggml::affineMatMul(pool_, w, x, count, w.cols, y, w.rows, precision_, prepare);
    }
}

void LlmContext::projectMany(std::initializer_list<std::pair<const AffineMatrix*, float*>> jobs, const float* x,
                             int64_t count, const ggml::AffineRowPrepare& prepare) {
    if (count == 1) {
        if (prepare) prepare(0, 1);
        // One hand-over to the pool for all of them.
        std::vector<ggml::AffineMatVecJob> batch;
        for (const auto& [w, y] : jobs) batch.push_back({w, x, y});
        ggml::affineMatVecBatch(pool_, batch.data(), int(batch.size()), precision_);
        return;
    }
    // One rounding of the input for all of them.
    thread_local std::vector<ggml::AffineMatMulJob> products;
    products.clear();
    for (const auto& [w, y] : jobs) products.push_back({w, y, w->rows});
    ggml::affineMatMulShared(pool_, products.data(), int(products.size()), x, count, jobs.begin()->first->cols,
                             precision_, prepare);
}

void LlmContext::normRows(const float* x, const std::vector<float>& w, float* y, int64_t count, int64_t width) {
    const float eps = model_->config().eps;
    pool_.parallelFor(count, [&](int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) rmsNorm(x + t * width, w.data(), y + t * width, width, eps);
    });
}

void LlmContext::mlp(const LlmLayer& L, const float* x, int64_t count, float* out, const ggml::AffineRowPrepare& prepare) {
    const int64_t I = model_->config().intermediate;
    const bool gemma = model_->config().family == LlmFamily::gemma3;
    grow(a_, count * I);
    grow(b_, count * I);
    const auto& kt = ggml::kernels();
    const auto activate = gemma ? kt.geluTanhMul : kt.siluMul;
    if (count == 1) {
        if (prepare) prepare(0, 1);
        // A group per block of gate and up rows, activated by whoever finishes it.
        constexpr int64_t kBlock = 128;
        const int groups = int((I + kBlock - 1) / kBlock);
        thread_local std::vector<ggml::AffineRowRange> ranges;
        ranges.clear();
        for (int g = 0; g < groups; ++g) {
            const int64_t lo = g * kBlock, hi = std::min(I, lo + kBlock);
            ranges.push_back({0, g, lo, hi});
            ranges.push_back({1, g, lo, hi});
        }
        const ggml::AffineMatVecJob jobs[] = {{&L.gate, x, a_.data()}, {&L.up, x, b_.data()}};
        ggml::affineMatVecGrouped(pool_, jobs, 2, ranges.data(), int(ranges.size()), groups, [&](int g, int) {
            const int64_t lo = g * kBlock, n = std::min(I, lo + kBlock) - lo;
            activate(a_.data() + lo, b_.data() + lo, a_.data() + lo, n);
        }, precision_);
        project(L.down, a_.data(), 1, out);
        return;
    }
    projectMany({{&L.gate, a_.data()}, {&L.up, b_.data()}}, x, count, prepare);
    project(L.down, a_.data(), count, out, [&](int64_t lo, int64_t hi) {
        activate(a_.data() + lo * I, b_.data() + lo * I, a_.data() + lo * I, (hi - lo) * I);
    });
}

void LlmContext::attention(int64_t layer, const float* x, int64_t count, float* out,
                           const ggml::AffineRowPrepare& prepare) {
    const LlmConfig& c = model_->config();
    const LlmLayer& L = model_->layers()[size_t(layer)];
    const bool gemma = c.family == LlmFamily::gemma3;
    const int64_t H = c.heads, KV = c.kvHeads, hd = c.headDim, T = count;
    const int64_t headStride = gemma ? hd : 2 * hd;  // a query and, in Qwen, its gate
    const int64_t qWidth = H * headStride;
    grow(a_, T * qWidth);
    grow(b_, T * KV * hd);
    grow(c_, T * KV * hd);
    projectMany({{&L.q, a_.data()}, {&L.k, b_.data()}, {&L.v, c_.data()}}, x, T, prepare);

    const bool sliding = L.kind == LlmLayerKind::slidingAttention;
    const double theta = sliding ? c.ropeLocalTheta : c.ropeTheta;
    const double positionScale = gemma && !sliding ? 1.0 / c.ropeScale : 1.0;
    // The queries are normalised and rotated where the projection put them, beside their
    // gates (Qwen), so that neither needs a buffer of its own.
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) {
        thread_local std::vector<float> angles;
        angles.resize(size_t(c.rotaryDims));
        float* const cosines = angles.data();
        float* const sines = cosines + c.rotaryDims / 2;
        for (int64_t t = lo; t < hi; ++t) {
            ropeAngles(c.rotaryDims, double(position_ + t) * positionScale, theta, cosines, sines);
            for (int64_t h = 0; h < H; ++h) {
                float* q = a_.data() + t * qWidth + h * headStride;
                rmsNorm(q, L.qNorm.data(), q, hd, c.eps);
                rope(q, c.rotaryDims, cosines, sines);
            }
            for (int64_t j = 0; j < KV; ++j) {
                float* k = b_.data() + (t * KV + j) * hd;
                rmsNorm(k, L.kNorm.data(), k, hd, c.eps);
                rope(k, c.rotaryDims, cosines, sines);
            }
        }
    });
    ggml::HugeVector<float>& keys = keys_[size_t(layer)];
    ggml::HugeVector<float>& values = values_[size_t(layer)];
    appendToCache(keys, b_.data(), T * KV * hd);
    appendToCache(values, c_.data(), T * KV * hd);

    const int64_t n = position_ + T;
    const int64_t window = sliding ? c.slidingWindow : n + 1;
    const int64_t first = std::max<int64_t>(0, position_ - window + 1);  // the first query's first key
    const int64_t m = n - first;
    ggml::HugeVector<float>& o = f_;
    grow(o, T * H * hd);
    const auto& kt = ggml::kernels();
    if (T == 1) {
        // One query per head, in vector loops without a matrix product's packing. A task takes
        // one key head with every query head that shares it (its keys and values read once)
        // over one piece of the positions, so that a long cache keeps every thread busy; the
        // pieces' softmax-weighted sums are then merged by their maxima and sums.
        const int64_t lo = std::max<int64_t>(0, position_ - window + 1), len = position_ + 1 - lo;
        const int64_t group = H / KV;
        // Pieces of at least 32 positions, at most 16 per key head: enough for a few per thread
        // at any pool size (a thread the system holds back then delays the step by a small
        // piece), and a split that follows the cache's length alone, so that the sums, and so
        // the tokens, are the same at every thread count.
        const int64_t pieces = std::clamp<int64_t>(len / 32, 1, 16);
        const int64_t piece = (len + pieces - 1) / pieces;
        // Per task and query head: the piece's output, its score maximum and its sum of exps.
        const int64_t partialFloats = hd + 2;
        grow(partial_, KV * pieces * group * partialFloats);
        // Per key head, its pieces still running: whoever finishes the last one merges them.
        thread_local std::unique_ptr<std::atomic<int64_t>[]> left;
        thread_local int64_t leftSize = 0;
        if (leftSize < KV) {
            left.reset(new std::atomic<int64_t>[size_t(KV)]);
            leftSize = KV;
        }
        for (int64_t j = 0; j < KV; ++j) left[size_t(j)].store(pieces, std::memory_order_relaxed);
        std::atomic<int64_t>* const piecesLeft = left.get();
        // The keys and values come from memory that the weight products keep busy: each is
        // asked for a few positions ahead, every line of it.
        constexpr int64_t kAhead = 4;
        auto ask = [&](const float* cache, int64_t position, int64_t j) {
            for (int64_t b = 0; b < hd; b += 16) __builtin_prefetch(cache + (position * KV + j) * hd + b, 0, 3);
        };
        auto merge = [&](int64_t j) {
            for (int64_t h = j * group; h < (j + 1) * group; ++h) {
                const int64_t g = h % group;
                auto part = [&](int64_t s) { return partial_.data() + ((j * pieces + s) * group + g) * partialFloats; };
                float maximum = part(0)[hd];
                for (int64_t s = 1; s < pieces; ++s) maximum = std::max(maximum, part(s)[hd]);
                float* oh = o.data() + h * hd;
                std::fill(oh, oh + hd, 0.0f);
                double total = 0.0;
                for (int64_t s = 0; s < pieces; ++s) {
                    const float weight = part(s)[hd + 1] * std::exp(part(s)[hd] - maximum);
                    total += double(weight);
                    kt.scaleAdd(oh, part(s), weight, hd);
                }
                const float inv = float(1.0 / total);
                for (int64_t i = 0; i < hd; ++i) oh[i] *= inv;
            }
        };
        pool_.parallelForDynamic(KV * pieces, 1, [&](int64_t task, int64_t, int thread) {
            const int64_t j = task / pieces, p0 = lo + task % pieces * piece, n = std::min(lo + len, p0 + piece) - p0;
            ggml::HugeVector<float>& scores = scores_[size_t(thread)];
            grow(scores, group * n);
            for (int64_t i = 0; i < std::min(n, kAhead); ++i) ask(keys.data(), p0 + i, j);
            for (int64_t i = 0; i < n; ++i) {
                // Past the piece's last key, its first values.
                if (i + kAhead < n) ask(keys.data(), p0 + i + kAhead, j);
                else if (i + kAhead - n < n) ask(values.data(), p0 + i + kAhead - n, j);
                const float* key = keys.data() + ((p0 + i) * KV + j) * hd;
                for (int64_t g = 0; g < group; ++g)
                    scores[size_t(g * n + i)] =
                        c.attentionScale * kt.dot(ggml::GgmlType::f32, key, a_.data() + (j * group + g) * headStride, hd);
            }
            thread_local std::vector<float*> outs;  // one per query head of this key head
            outs.resize(size_t(group));
            float** const out = outs.data();
            for (int64_t g = 0; g < group; ++g) {
                float* row = scores.data() + g * n;
                const int64_t top = std::max_element(row, row + n) - row;
                const float maximum = row[top];
                kt.softmax(row, n);
                out[g] = pieces == 1 ? o.data() + (j * group + g) * hd : partial_.data() + (task * group + g) * partialFloats;
                std::fill(out[g], out[g] + hd, 0.0f);
                if (pieces > 1) {
                    out[g][hd] = maximum;
                    out[g][hd + 1] = 1.0f / row[top];  // the largest score's exp is 1: the sum of exps
                }
            }
            // Each value read once, for every query head.
            for (int64_t i = 0; i < n; ++i) {
                if (i + kAhead < n) ask(values.data(), p0 + i + kAhead, j);
                const float* value = values.data() + ((p0 + i) * KV + j) * hd;
                for (int64_t g = 0; g < group; ++g) kt.scaleAdd(out[g], value, scores[size_t(g * n + i)], hd);
            }
            // The last piece of this key head: every other piece's sums are visible here.
            if (pieces > 1 && piecesLeft[size_t(j)].fetch_sub(1, std::memory_order_acq_rel) == 1) merge(j);
        });
    } else pool_.parallelForDynamic(H, 1, [&](int64_t h, int64_t, int thread) {
        const int64_t j = h / (H / KV);
        ggml::HugeVector<float>& scores = scores_[size_t(thread)];
        grow(scores, T * m);
        ggml::sgemm(true, T, m, hd, c.attentionScale, a_.data() + h * headStride, qWidth,
                    keys.data() + first * KV * hd + j * hd, KV * hd, 0.0f, scores.data(), m);
        for (int64_t t = 0; t < T; ++t) {
            const int64_t p = position_ + t;
            const int64_t lo = std::max<int64_t>(first, p - window + 1) - first, hi = p - first + 1;
            float* row = scores.data() + t * m;
            std::fill(row, row + lo, 0.0f);
            std::fill(row + hi, row + m, 0.0f);
            kt.softmax(row + lo, hi - lo);
        }
        ggml::sgemm(false, T, hd, m, 1.0f, scores.data(), m, values.data() + first * KV * hd + j * hd, KV * hd, 0.0f,
                    o.data() + h * hd, H * hd);
    });
    if (gemma) {
        project(L.o, o.data(), T, out);
        return;
    }
    project(L.o, o.data(), T, out, [&](int64_t lo, int64_t hi) {
        for (int64_t row = lo * H; row < hi * H; ++row) {
            float* oh = o.data() + row * hd;
            kt.glu(oh, a_.data() + row * headStride + hd, oh, hd);
        }
    });
}

void LlmContext::deltaNetStep(int64_t layer, const float* x, float* out) {
    const LlmConfig& c = model_->config();
    const LlmLayer& L = model_->layers()[size_t(layer)];
    const int64_t C = c.convDim(), K = c.convKernel;
    const int64_t Hk = c.linearKeyHeads, Hv = c.linearValueHeads, Dk = c.linearKeyDim, Dv = c.linearValueDim;
    const int64_t keyDim = c.keyDim(), ratio = Hv / Hk;
    grow(a_, 2 * C);
    grow(b_, Hv * Dv);
    grow(c_, Hv);
    grow(d_, Hv);
    grow(f_, Hv * Dv);
    float* const conv = convState(layer);
    float* const u = a_.data() + C;  // the token's projection
    float* const e = a_.data();      // the convolved queries, keys and values
    float* const o = f_.data();
    float* const state = recurrentStateOf(layer);
    const ggml::AffineMatVecJob jobs[] = {{&L.qkv, x, u}, {&L.z, x, b_.data()}, {&L.b, x, c_.data()}, {&L.a, x, d_.data()}};
    // A group per key head: its queries and keys, and its value heads' values, z, beta and
    // alpha rows. Whoever finishes a group's rows runs that group's convolution, norms, gates,
    // delta rule and gated norm while the others go on with the products.
    thread_local std::vector<ggml::AffineRowRange> ranges;
    ranges.clear();
    for (int g = 0; g < int(Hk); ++g) {
        const int64_t h0 = g * ratio;
        ranges.push_back({0, g, g * Dk, (g + 1) * Dk});
        ranges.push_back({0, g, keyDim + g * Dk, keyDim + (g + 1) * Dk});
        ranges.push_back({0, g, 2 * keyDim + h0 * Dv, 2 * keyDim + (h0 + ratio) * Dv});
        ranges.push_back({1, g, h0 * Dv, (h0 + ratio) * Dv});
        ranges.push_back({2, g, h0, h0 + ratio});
        ranges.push_back({3, g, h0, h0 + ratio});
    }
    const auto& kt = ggml::kernels();
    const float qScale = float(1.0 / std::sqrt(double(Dk)));
    // The remembered rows read where they are kept, then moved on by one row, the token's
    // projection becoming the last.
    auto row = [&](int64_t j) -> const float* { return j < K - 1 ? conv + j * C : u; };
    auto convolve = [&](int64_t lo, int64_t hi) {
        const float* __restrict first = row(0);
        for (int64_t ch = lo; ch < hi; ++ch) e[ch] = first[ch] * L.conv[size_t(ch)];
        for (int64_t j = 1; j < K; ++j) {
            const float* __restrict w = L.conv.data() + j * C;
            const float* __restrict in = row(j);
            for (int64_t ch = lo; ch < hi; ++ch) e[ch] += w[ch] * in[ch];
        }
        kt.silu(e + lo, hi - lo);
        for (int64_t j = 1; j < K; ++j) std::copy(row(j) + lo, row(j) + hi, conv + (j - 1) * C + lo);
    };
    auto normalise = [&](float* v, float scale) {
        const double ss = sumSquares(v, Dk);
        const float inv = float(1.0 / std::sqrt(ss + 1e-6)) * scale;
        for (int64_t i = 0; i < Dk; ++i) v[i] *= inv;
    };
    ggml::affineMatVecGrouped(pool_, jobs, 4, ranges.data(), int(ranges.size()), int(Hk), [&](int g, int) {
        const int64_t h0 = g * ratio;
        convolve(g * Dk, (g + 1) * Dk);
        convolve(keyDim + g * Dk, keyDim + (g + 1) * Dk);
        convolve(2 * keyDim + h0 * Dv, 2 * keyDim + (h0 + ratio) * Dv);
        normalise(e + g * Dk, qScale);
        normalise(e + keyDim + g * Dk, 1.0f);
        for (int64_t h = h0; h < h0 + ratio; ++h) {
            c_[size_t(h)] = sigmoid(c_[size_t(h)]);
            d_[size_t(h)] = std::exp(-L.decayRate[size_t(h)] * softplus(d_[size_t(h)] + L.dtBias[size_t(h)]));
            ggml::DeltaRuleBlock block;
            block.state = state + h * Dk * Dv;
            block.stateStride = Dv;
            block.keyDim = Dk;
            block.cols = Dv;
            block.tokens = 1;
            block.q = e + g * Dk;
            block.k = e + keyDim + g * Dk;
            block.v = e + 2 * keyDim + h * Dv;
            block.inputStride = C;
            block.o = o + h * Dv;
            block.outputStride = Hv * Dv;
            block.alpha = d_.data() + h;
            block.beta = c_.data() + h;
            block.gateStride = Hv;
            kt.deltaRule(block);
            float* oh = o + h * Dv;
            rmsNorm(oh, L.gatedNorm.data(), oh, Dv, c.eps);
            kt.siluMul(b_.data() + h * Dv, oh, oh, Dv);
        }
    }, precision_);
    project(L.out, o, 1, out);
}

void LlmContext::deltaNet(int64_t layer, const float* x, int64_t count, float* out,
                          const ggml::AffineRowPrepare& prepare) {
    if (count == 1) {
        if (prepare) prepare(0, 1);
        deltaNetStep(layer, x, out);
        return;
    }
    const LlmConfig& c = model_->config();
    const LlmLayer& L = model_->layers()[size_t(layer)];
    const int64_t T = count, C = c.convDim(), K = c.convKernel;
    const int64_t Hk = c.linearKeyHeads, Hv = c.linearValueHeads, Dk = c.linearKeyDim, Dv = c.linearValueDim;
    const int64_t keyDim = c.keyDim();
    // Raw projections after the convolution's K - 1 remembered rows.
    grow(a_, (K - 1 + T) * C);
    grow(b_, T * Hv * Dv);
    grow(c_, T * Hv);
    grow(d_, T * Hv);
    float* const conv = convState(layer);
    std::copy(conv, conv + (K - 1) * C, a_.begin());
    float* u = a_.data() + (K - 1) * C;
    projectMany({{&L.qkv, u}, {&L.z, b_.data()}, {&L.b, c_.data()}, {&L.a, d_.data()}}, x, T, prepare);

    // Causal depthwise convolution, then SiLU, in place: token t's output overwrites the
    // first of the rows it reads, which no later token reads.
    const auto& kt = ggml::kernels();
    auto convolve = [&](int64_t lo, int64_t hi) {
        for (int64_t t = 0; t < T; ++t) {
            float* __restrict e = a_.data() + t * C;
            for (int64_t ch = lo; ch < hi; ++ch) e[ch] *= L.conv[size_t(ch)];
            for (int64_t j = 1; j < K; ++j) {
                const float* __restrict w = L.conv.data() + j * C;
                const float* __restrict in = a_.data() + (t + j) * C;
                for (int64_t ch = lo; ch < hi; ++ch) e[ch] += w[ch] * in[ch];
            }
            kt.silu(e + lo, hi - lo);
        }
    };
    // One token's convolution is less work than handing it to the pool.
    if (T == 1) convolve(0, C);
    else pool_.parallelFor(C, convolve);
    std::copy(a_.begin() + T * C, a_.begin() + (T + K - 1) * C, conv);
    float* const e = a_.data();  // the convolved queries, keys and values, T x C

    // Queries and keys normalised per head, the queries also scaled; the gates per value head.
    const float qScale = float(1.0 / std::sqrt(double(Dk)));
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) {
            for (int64_t part = 0; part < 2; ++part) {
                for (int64_t h = 0; h < Hk; ++h) {
                    float* v = e + t * C + part * keyDim + h * Dk;
                    const double ss = sumSquares(v, Dk);
                    const float inv = float(1.0 / std::sqrt(ss + 1e-6)) * (part == 0 ? qScale : 1.0f);
                    for (int64_t i = 0; i < Dk; ++i) v[i] *= inv;
                }
            }
            for (int64_t h = 0; h < Hv; ++h) {
                float& beta = c_[size_t(t * Hv + h)];
                float& alpha = d_[size_t(t * Hv + h)];
                beta = sigmoid(beta);
                alpha = std::exp(-L.decayRate[size_t(h)] * softplus(alpha + L.dtBias[size_t(h)]));
            }
        }
    });

    // The delta rule, a block of one value head's columns per task: for one token the whole
    // head, whose state then streams through in one run; for more, blocks that stay in the
    // first-level cache while the tokens pass.
    float* const state = recurrentStateOf(layer);
    ggml::HugeVector<float>& o = f_;
    grow(o, T * Hv * Dv);
    const int64_t ratio = Hv / Hk;
    const int64_t cols = T > 1 && Dv % 32 == 0 ? 32 : Dv, blocks = Dv / cols;
    pool_.parallelForDynamic(Hv * blocks, 1, [&](int64_t task, int64_t, int) {
        const int64_t h = task / blocks, c0 = task % blocks * cols, kh = h / ratio;
        ggml::DeltaRuleBlock block;
        block.state = state + h * Dk * Dv + c0;
        block.stateStride = Dv;
        block.keyDim = Dk;
        block.cols = cols;
        block.tokens = T;
        block.q = e + kh * Dk;
        block.k = e + keyDim + kh * Dk;
        block.v = e + 2 * keyDim + h * Dv + c0;
        block.inputStride = C;
        block.o = o.data() + h * Dv + c0;
        block.outputStride = Hv * Dv;
        block.alpha = d_.data() + h;
        block.beta = c_.data() + h;
        block.gateStride = Hv;
        kt.deltaRule(block);
    });
    // Gated norm: RMS over each head, the shared weight, times SiLU of z (by tokens, so that
    // one token's few heads stay on one thread).
    project(L.out, o.data(), T, out, [&](int64_t lo, int64_t hi) {
        for (int64_t row = lo * Hv; row < hi * Hv; ++row) {
            float* oh = o.data() + row * Dv;
            rmsNorm(oh, L.gatedNorm.data(), oh, Dv, c.eps);
            kt.siluMul(b_.data() + row * Dv, oh, oh, Dv);
        }
    });
}

void LlmContext::forward(const int32_t* tokens, int64_t count, float* logits, bool allPositions) {
    if (count <= 0) return;
    const LlmConfig& c = model_->config();
    const int64_t D = c.hidden, T = count;
    const bool gemma = c.family == LlmFamily::gemma3;
    for (int64_t t = 0; t < T; ++t)
        if (tokens[t] < 0 || tokens[t] >= c.vocab)
            throw LlmError("token id " + std::to_string(tokens[t]) + " is outside the model's vocabulary");
    grow(x_, T * D);
    grow(xn_, T * D);
    grow(r_, T * D);
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) {
            float* row = x_.data() + t * D;
            ggml::affineRow(model_->embedding(), tokens[t], row);
            if (gemma)
                for (int64_t i = 0; i < D; ++i) row[i] *= c.embedScale;
        }
    });
    const auto& kt = ggml::kernels();
    // The rows [lo, hi) of a sublayer's output (r_, normed first by `outputNorm` where the model
    // has one) added to the residual stream, then the stream normed by `inputNorm` into the next
    // sublayer's input (xn_): row by row, in the pass that rounds that input for its products.
    auto residual = [&](const std::vector<float>* outputNorm, int64_t lo, int64_t hi) {
        if (outputNorm)
            for (int64_t t = lo; t < hi; ++t) rmsNorm(r_.data() + t * D, outputNorm->data(), r_.data() + t * D, D, c.eps);
        kt.add(x_.data() + lo * D, r_.data() + lo * D, (hi - lo) * D);
    };
    auto norm = [&](const std::vector<float>& inputNorm, int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) rmsNorm(x_.data() + t * D, inputNorm.data(), xn_.data() + t * D, D, c.eps);
    };
    for (int64_t i = 0; i < c.layers; ++i) {
        const LlmLayer& L = model_->layers()[size_t(i)];
        const LlmLayer* const before = i > 0 ? &model_->layers()[size_t(i - 1)] : nullptr;
        const ggml::AffineRowPrepare attentionInput = [&](int64_t lo, int64_t hi) {
            if (before) residual(gemma ? &before->postFeedforwardNorm : nullptr, lo, hi);
            norm(L.inputNorm, lo, hi);
        };
        if (L.kind == LlmLayerKind::linearAttention) deltaNet(i, xn_.data(), T, r_.data(), attentionInput);
        else attention(i, xn_.data(), T, r_.data(), attentionInput);
        mlp(L, xn_.data(), T, r_.data(), [&](int64_t lo, int64_t hi) {
            residual(gemma ? &L.postAttentionNorm : nullptr, lo, hi);
            norm(gemma ? L.preFeedforwardNorm : L.postAttentionNorm, lo, hi);
        });
    }
    // The last layer's output into the stream.
    const std::vector<float>* const lastNorm = gemma && c.layers > 0 ? &model_->layers().back().postFeedforwardNorm : nullptr;
    if (T == 1) residual(lastNorm, 0, 1);
    else pool_.parallelFor(T, [&](int64_t lo, int64_t hi) { residual(lastNorm, lo, hi); });
    position_ += T;
    if (!logits) return;
    const int64_t first = allPositions ? 0 : T - 1, rows = T - first;
    normRows(x_.data() + first * D, model_->finalNorm(), xn_.data(), rows, D);
    const AffineMatrix& out = model_->output();
    if (rows == 1) {
        const ggml::AffineMatVecJob job{&out, xn_.data(), logits};
        ggml::affineMatVecBatch(pool_, &job, 1, logitsPrecision_);
    } else {
        ggml::affineMatMul(pool_, out, xn_.data(), rows, D, logits, c.vocab, logitsPrecision_);
    }
}

}  // namespace mb::llm
