#include "runtimes/parakeet/ParakeetEncoder.h"

#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

constexpr int64_t kSubsampleChunk = 32;  // encoder frames per subsampling pass
constexpr int64_t kAttentionRows = 64;   // query rows per attention task

int64_t halved(int64_t n) { return (n + 1) / 2; }

// Input rows [2a - 1, 2b) that a stride-2, kernel-3 stage reads for output rows [a, b),
// clipped to the input's [0, n).
void inputRows(int64_t a, int64_t b, int64_t n, int64_t& lo, int64_t& hi) {
    lo = std::max<int64_t>(0, 2 * a - 1);
    hi = std::min<int64_t>(n, 2 * b);
}

}  // namespace

ParakeetEncoder::ParakeetEncoder(const ParakeetModel& model, ggml::ThreadPool& pool, ggml::MatMulPrecision precision)
    : model_(model), pool_(pool), precision_(precision), threadBuffers_(size_t(pool.size())) {}

int64_t ParakeetEncoder::framesFor(int64_t featureFrames) { return halved(halved(halved(featureFrames))); }

std::vector<float> ParakeetEncoder::relativePositions(int64_t frames, int d) {
    std::vector<float> pe(size_t((2 * frames - 1) * d));
    std::vector<double> omega(size_t(d / 2));
    for (int m = 0; m < d / 2; ++m) omega[size_t(m)] = std::exp(-2.0 * m * std::log(10000.0) / d);
    for (int64_t c = 0; c < 2 * frames - 1; ++c) {
        const double r = double(frames - 1 - c);
        float* row = pe.data() + c * d;
        for (int m = 0; m < d / 2; ++m) {
            row[2 * m] = float(std::sin(r * omega[size_t(m)]));
            row[2 * m + 1] = float(std::cos(r * omega[size_t(m)]));
        }
    }
    return pe;
}

void ParakeetEncoder::layerNormRows(const float* x, const float* w, const float* b, float* y, int64_t rows) {
    const int64_t d = model_.hparams().dModel;
    const auto& k = ggml::kernels();
    pool_.parallelFor(rows, [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) k.layerNorm(x + r * d, w, b, y + r * d, d, 1e-5f);
    });
}

std::vector<float> ParakeetEncoder::subsample(const ParakeetFeatures& features) {
    const ParakeetHparams& hp = model_.hparams();
    const int64_t C = hp.subsamplingChannels, d = hp.dModel;
    const int64_t L = features.frames, F0 = features.bins;
    const int64_t T1 = halved(L), T2 = halved(T1), T = halved(T2);
    const int64_t F1 = halved(F0), F2 = halved(F1), F3 = halved(F2);
    std::vector<float> out(size_t(T * d));
    if (T == 0) return out;

    // Channel-last buffers: row t holds [frequency][channel].
    std::vector<float> s0, s2, s3, s5, s6, flat;
    const auto& kt = ggml::kernels();
    const float* w0 = model_.subConv(0).data();
    const float* b0 = model_.subBias(0);

    // Depthwise 3x3 stride 2 on rows [a, b) of the output, the input holding rows [inLo, inHi)
    // of a stage with inRows rows and inF frequencies.
    auto depthwise = [&](const std::vector<float>& in, int64_t inLo, int64_t inRows, int64_t inF, int index,
                         int64_t a, int64_t b, int64_t outF, std::vector<float>& res) {
        const float* w = model_.subConv(index).data();
        const float* bias = model_.subBias(index);
        res.resize(size_t((b - a) * outF * C));  // every value is written below
        pool_.parallelFor(b - a, [&](int64_t lo, int64_t hi) {
            std::vector<float> wt(size_t(9 * C));
            for (int64_t c = 0; c < C; ++c)
                for (int j = 0; j < 9; ++j) wt[size_t(j * C + c)] = w[c * 9 + j];
            for (int64_t r = lo; r < hi; ++r) {
                const int64_t t = a + r;
                for (int64_t f = 0; f < outF; ++f) {
                    float* o = res.data() + (r * outF + f) * C;
                    for (int64_t c = 0; c < C; ++c) o[c] = bias[c];
                    for (int ka = 0; ka < 3; ++ka) {
                        const int64_t ti = 2 * t + ka - 1;
                        if (ti < 0 || ti >= inRows) continue;
                        for (int kb = 0; kb < 3; ++kb) {
                            const int64_t fi = 2 * f + kb - 1;
                            if (fi < 0 || fi >= inF) continue;
                            const float* src = in.data() + ((ti - inLo) * inF + fi) * C;
                            kt.mulAdd(o, wt.data() + (ka * 3 + kb) * C, src, C);
                        }
                    }
                }
            }
        });
    };
    // 1x1 convolution across channels, then ReLU.
    auto pointwise = [&](const std::vector<float>& in, int index, std::vector<float>& res) {
        const int64_t positions = int64_t(in.size()) / C;
        res.resize(in.size());
        ggml::GgmlTensor wt;
        wt.type = ggml::GgmlType::f32;
        wt.nDims = 2;
        wt.ne = {C, C, 1, 1};
        wt.data = reinterpret_cast<const uint8_t*>(model_.subConv(index).data());
        wt.bytes = C * C * 4;
        ggml::matMul(pool_, wt, model_.subBias(index), in.data(), positions, C, res.data(), C, precision_);
        pool_.parallelFor(int64_t(res.size()), [&](int64_t lo, int64_t hi) {
            for (int64_t i = lo; i < hi; ++i) res[size_t(i)] = std::max(0.0f, res[size_t(i)]);
        });
    };

    flat.resize(size_t(T * C * F3));
    for (int64_t t0 = 0; t0 < T; t0 += kSubsampleChunk) {
        const int64_t t1 = std::min(T, t0 + kSubsampleChunk);
        int64_t lo3, hi3, lo1, hi1;
        inputRows(t0, t1, T2, lo3, hi3);   // rows of stage 2 output needed
        inputRows(lo3, hi3, T1, lo1, hi1);  // rows of stage 1 output needed

        // conv.0: one input channel, then ReLU.
        s0.resize(size_t((hi1 - lo1) * F1 * C));  // every value is written below
        pool_.parallelFor(hi1 - lo1, [&](int64_t lo, int64_t hi) {
            std::vector<float> wt(size_t(9 * C));
            for (int64_t c = 0; c < C; ++c)
                for (int j = 0; j < 9; ++j) wt[size_t(j * C + c)] = w0[c * 9 + j];
            for (int64_t r = lo; r < hi; ++r) {
                const int64_t t = lo1 + r;
                for (int64_t f = 0; f < F1; ++f) {
                    float* o = s0.data() + (r * F1 + f) * C;
                    for (int64_t c = 0; c < C; ++c) o[c] = b0[c];
                    for (int ka = 0; ka < 3; ++ka) {
                        const int64_t ti = 2 * t + ka - 1;
                        if (ti < 0 || ti >= L) continue;
                        for (int kb = 0; kb < 3; ++kb) {
                            const int64_t fi = 2 * f + kb - 1;
                            if (fi < 0 || fi >= F0) continue;
                            kt.scaleAdd(o, wt.data() + (ka * 3 + kb) * C, features.data[size_t(ti * F0 + fi)], C);
                        }
                    }
                    for (int64_t c = 0; c < C; ++c) o[c] = std::max(0.0f, o[c]);
                }
            }
        });
        depthwise(s0, lo1, T1, F1, 2, lo3, hi3, F2, s2);
        pointwise(s2, 3, s3);
        depthwise(s3, lo3, T2, F2, 5, t0, t1, F3, s5);
        pointwise(s5, 6, s6);
        // Flatten channel-major with frequency fastest.
        pool_.parallelFor(t1 - t0, [&](int64_t lo, int64_t hi) {
            for (int64_t r = lo; r < hi; ++r) {
                float* dst = flat.data() + (t0 + r) * C * F3;
                for (int64_t f = 0; f < F3; ++f)
                    for (int64_t c = 0; c < C; ++c) dst[c * F3 + f] = s6[size_t((r * F3 + f) * C + c)];
            }
        });
    }
    // The linear map to d_model over every row at once: its weights are the largest of the
    // subsampling and are read (and, on the fast paths, converted) once.
    ggml::matMul(pool_, model_.subOut(), model_.subOutBias(), flat.data(), T, C * F3, out.data(), d,
                 precision_);
    if (hp.xscaling) {
        const float s = std::sqrt(float(d));
        for (float& v : out) v *= s;
    }
    return out;
}

void ParakeetEncoder::feedForward(const ggml::GgmlTensor& up, const ggml::GgmlTensor& down, float* x, int64_t frames) {
    const int64_t d = model_.hparams().dModel, ff = model_.hparams().dFf;
    wide_.resize(size_t(frames * ff));
    ggml::matMul(pool_, up, nullptr, norm_.data(), frames, d, wide_.data(), ff, precision_);
    const auto& kt = ggml::kernels();
    pool_.parallelFor(frames * ff, [&](int64_t lo, int64_t hi) { kt.silu(wide_.data() + lo, hi - lo); });
    ctx_.resize(size_t(frames * d));
    ggml::matMul(pool_, down, nullptr, wide_.data(), frames, ff, ctx_.data(), d, precision_);
    pool_.parallelFor(frames * d, [&](int64_t lo, int64_t hi) { kt.scaleAdd(x + lo, ctx_.data() + lo, 0.5f, hi - lo); });
}

void ParakeetEncoder::attention(const ParakeetLayer& L, float* x, int64_t T) {
    const ParakeetHparams& hp = model_.hparams();
    const int64_t d = hp.dModel, H = hp.nHeads, hd = hp.headDim();
    const int64_t P = 2 * T - 1;
    if (positionsFor_ != T) {
        positions_ = relativePositions(T, int(d));
        positionsFor_ = T;
    }
    q_.resize(size_t(T * d));
    k_.resize(size_t(T * d));
    v_.resize(size_t(T * d));
    posProj_.resize(size_t(P * d));
    ggml::matMul(pool_, *L.q, nullptr, norm_.data(), T, d, q_.data(), d, precision_);
    ggml::matMul(pool_, *L.k, nullptr, norm_.data(), T, d, k_.data(), d, precision_);
    ggml::matMul(pool_, *L.v, nullptr, norm_.data(), T, d, v_.data(), d, precision_);
    ggml::matMul(pool_, *L.pos, nullptr, positions_.data(), P, d, posProj_.data(), d, precision_);

    ctx_.resize(size_t(T * d));
    const float scale = 1.0f / std::sqrt(float(hd));
    const int64_t blocks = (T + kAttentionRows - 1) / kAttentionRows;
    const auto& kt = ggml::kernels();
    pool_.parallelForDynamic(H * blocks, 1, [&](int64_t task, int64_t, int thread) {
        const int64_t h = task / blocks;
        const int64_t i0 = (task % blocks) * kAttentionRows, i1 = std::min(T, i0 + kAttentionRows);
        const int64_t bs = i1 - i0, W = bs + T - 1, c0 = T - i1;
        std::vector<float>& buf = threadBuffers_[size_t(thread)];
        buf.resize(size_t(2 * bs * hd + bs * T + bs * W));
        float* qu = buf.data();
        float* qv = qu + bs * hd;
        float* scores = qv + bs * hd;
        float* pos = scores + bs * T;
        for (int64_t r = 0; r < bs; ++r) {
            const float* qr = q_.data() + (i0 + r) * d + h * hd;
            for (int64_t j = 0; j < hd; ++j) {
                qu[r * hd + j] = qr[j] + L.posBiasU[h * hd + j];
                qv[r * hd + j] = qr[j] + L.posBiasV[h * hd + j];
            }
        }
        ggml::sgemm(true, bs, T, hd, 1.0f, qu, hd, k_.data() + h * hd, d, 0.0f, scores, T);
        ggml::sgemm(true, bs, W, hd, 1.0f, qv, hd, posProj_.data() + c0 * d + h * hd, d, 0.0f, pos, W);
        for (int64_t r = 0; r < bs; ++r) {
            // Key j of query i0 + r sits at relative position i - j, row T-1-i+j of the
            // table, which is column bs-1-r+j of this block's slice.
            float* s = scores + r * T;
            const float* pr = pos + r * W + (bs - 1 - r);
            for (int64_t j = 0; j < T; ++j) s[j] = (s[j] + pr[j]) * scale;
            kt.softmax(s, T);
        }
        ggml::sgemm(false, bs, hd, T, 1.0f, scores, T, v_.data() + h * hd, d, 0.0f, ctx_.data() + i0 * d + h * hd, d);
    });
    ggml::matMul(pool_, *L.out, nullptr, ctx_.data(), T, d, q_.data(), d, precision_);
    pool_.parallelFor(T * d, [&](int64_t lo, int64_t hi) { kt.add(x + lo, q_.data() + lo, hi - lo); });
}

void ParakeetEncoder::convolution(const ParakeetLayer& L, float* x, int64_t T) {
    const int64_t d = model_.hparams().dModel, K = model_.hparams().convKernel, half = K / 2;
    wide_.resize(size_t(T * 2 * d));
    ggml::matMul(pool_, *L.pointwise1, nullptr, norm_.data(), T, d, wide_.data(), 2 * d, precision_);
    // GLU: the first half is the value, the second the gate.
    q_.resize(size_t(T * d));
    const auto& kt = ggml::kernels();
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) kt.glu(wide_.data() + t * 2 * d, wide_.data() + t * 2 * d + d, q_.data() + t * d, d);
    });
    // Depthwise convolution with the batch norm folded in, then SiLU.
    k_.resize(size_t(T * d));
    pool_.parallelFor(T, [&](int64_t lo, int64_t hi) {
        for (int64_t t = lo; t < hi; ++t) {
            float* z = k_.data() + t * d;
            std::copy(L.depthwiseBias.begin(), L.depthwiseBias.end(), z);
            for (int64_t j = 0; j < K; ++j) {
                const int64_t src = t + j - half;
                if (src < 0 || src >= T) continue;
                kt.mulAdd(z, L.depthwise.data() + j * d, q_.data() + src * d, d);
            }
            kt.silu(z, d);
        }
    });
    ggml::matMul(pool_, *L.pointwise2, nullptr, k_.data(), T, d, v_.data(), d, precision_);
    pool_.parallelFor(T * d, [&](int64_t lo, int64_t hi) { kt.add(x + lo, v_.data() + lo, hi - lo); });
}

void ParakeetEncoder::block(int layer, float* x, int64_t T) {
    const ParakeetLayer& L = model_.layers()[size_t(layer)];
    const int64_t d = model_.hparams().dModel;
    norm_.resize(size_t(T * d));
    layerNormRows(x, L.normFf1W, L.normFf1B, norm_.data(), T);
    feedForward(*L.ff1Up, *L.ff1Down, x, T);
    layerNormRows(x, L.normAttW, L.normAttB, norm_.data(), T);
    attention(L, x, T);
    layerNormRows(x, L.normConvW, L.normConvB, norm_.data(), T);
    convolution(L, x, T);
    layerNormRows(x, L.normFf2W, L.normFf2B, norm_.data(), T);
    feedForward(*L.ff2Up, *L.ff2Down, x, T);
    layerNormRows(x, L.normOutW, L.normOutB, x, T);
}

std::vector<float> ParakeetEncoder::encode(const ParakeetFeatures& features, const CancellationToken& cancellation) {
    std::vector<float> x = subsample(features);
    const int64_t T = framesFor(features.frames);
    for (int n = 0; n < model_.hparams().nLayers; ++n) {
        cancellation.throwIfCancelled();
        block(n, x.data(), T);
    }
    return x;
}

}  // namespace mb
