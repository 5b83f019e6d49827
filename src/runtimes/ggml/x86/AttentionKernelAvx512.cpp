// The AVX-512 blocks of attention() (AttentionKernel.h). Like every instruction-set file it
// instantiates no library template (see threadScratch).

#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstdint>

namespace mb::ggml {

namespace {

constexpr int64_t kLanes = 16;
constexpr int64_t kQueryRows = 32;  // query rows per task
constexpr int kRows = 4;            // query rows per kernel pass
// Keys per sweep over a task's query rows: the sweep's keys, or its values, stay in the first-level
// cache while every row pass reads them, instead of streaming the head's whole K or V once per pass.
constexpr int64_t kKeyGroups = 4;
constexpr int64_t kKeyChunk = kKeyGroups * kLanes;

// e^x by the row kernels' polynomial (VectorOps.inc): relative error near 2e-7.
inline __m512 exp16(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.3f)), _mm512_set1_ps(88.3f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_add_ps(_mm512_fmadd_ps(_mm512_mul_ps(p, r), r, r), _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
}

// Scores of kRows queries (q rows hd apart) against NG groups of 16 keys, the keys of a group
// stored dimension-major (kt + dim * 16), groups `groupFloats` apart; each row's lane-wise
// largest score so far goes to rowMax, the last group's lanes limited to `lastLanes`.
template <int NG>
inline void scoreBlock(const float* q, int64_t hd, const float* kt, int64_t groupFloats, float* s, int64_t lds,
                       float* rowMax, __mmask16 lastLanes) {
    __m512 acc[kRows][NG];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    for (int64_t dim = 0; dim < hd; ++dim) {
        __m512 kv[NG];
        for (int g = 0; g < NG; ++g) kv[g] = _mm512_loadu_ps(kt + g * groupFloats + dim * kLanes);
        for (int r = 0; r < kRows; ++r) {
            const __m512 qv = _mm512_set1_ps(q[r * hd + dim]);
            for (int g = 0; g < NG; ++g) acc[r][g] = _mm512_fmadd_ps(qv, kv[g], acc[r][g]);
        }
    }
    for (int r = 0; r < kRows; ++r) {
        __m512 m = _mm512_loadu_ps(rowMax + r * kLanes);
        for (int g = 0; g < NG; ++g) {
            _mm512_storeu_ps(s + r * lds + g * kLanes, acc[r][g]);
            m = _mm512_mask_max_ps(m, g == NG - 1 ? lastLanes : __mmask16(0xFFFF), m, acc[r][g]);
        }
        _mm512_storeu_ps(rowMax + r * kLanes, m);
    }
}

// kRows rows of NV vectors: sum over keys [j0, j1) of p[r][j] * v[j][...], added to the sums of
// the earlier keys in acc unless `first`. With `o` the sums are done: scaled by the rows' 1/sum
// of weights, the valid rows go there instead.
template <int NV>
inline void valueBlock(const float* p, int64_t lds, int64_t j0, int64_t j1, const float* v, int64_t ldv, float* acc,
                       int64_t lda, bool first, float* o, int64_t ldo, int64_t validRows, const float* inv) {
    __m512 a[kRows][NV];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < NV; ++c) a[r][c] = first ? _mm512_setzero_ps() : _mm512_loadu_ps(acc + r * lda + c * kLanes);
    for (int64_t j = j0; j < j1; ++j) {
        __m512 vv[NV];
        for (int c = 0; c < NV; ++c) vv[c] = _mm512_loadu_ps(v + j * ldv + c * kLanes);
        for (int r = 0; r < kRows; ++r) {
            const __m512 pv = _mm512_set1_ps(p[r * lds + j]);
            for (int c = 0; c < NV; ++c) a[r][c] = _mm512_fmadd_ps(pv, vv[c], a[r][c]);
        }
    }
    if (o) {
        for (int64_t r = 0; r < validRows; ++r) {
            const __m512 scale = _mm512_set1_ps(inv[r]);
            for (int c = 0; c < NV; ++c) _mm512_storeu_ps(o + r * ldo + c * kLanes, _mm512_mul_ps(a[r][c], scale));
        }
        return;
    }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < NV; ++c) _mm512_storeu_ps(acc + r * lda + c * kLanes, a[r][c]);
}

template <int NG>
void scoreSweep(const float* qb, int64_t padded, int64_t hd, const float* kg, int64_t groupFloats, float* s,
                int64_t lds, float* rowMax, __mmask16 lastLanes) {
    for (int64_t r = 0; r < padded; r += kRows)
        scoreBlock<NG>(qb + r * hd, hd, kg, groupFloats, s + r * lds, lds, rowMax + r * kLanes, lastLanes);
}

template <int NV>
void valueSweep(const float* s, int64_t lds, int64_t padded, int64_t bs, int64_t j0, int64_t j1, const float* v,
                int64_t ldv, float* acc, int64_t lda, bool first, float* o, int64_t ldo, const float* inv) {
    for (int64_t r = 0; r < padded; r += kRows) {
        const int64_t valid = bs - r < kRows ? bs - r : kRows;
        valueBlock<NV>(s + r * lds, lds, j0, j1, v, ldv, acc + r * lda, lda, first, o ? o + r * ldo : nullptr, ldo,
                       valid, inv + r);
    }
}

}  // namespace

bool detail::attentionAvx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk,
                             const float* v, int64_t ldv, float* out, int64_t ldo, int64_t T, int heads, int hd) {
    if (hd % kLanes != 0 || hd > 1024) return false;
    const int64_t groups = (T + kLanes - 1) / kLanes, keysPadded = groups * kLanes;
    const int64_t groupFloats = hd * kLanes, headFloats = groups * groupFloats;
    // The keys of every head, 16 at a time, dimension-major (missing keys are zero); the values
    // of every head side by side, so that a block reads both in order.
    auto* kt = static_cast<float*>(threadScratch(2, size_t(heads * (headFloats + T * hd)) * sizeof(float)));
    float* const vp = kt + heads * headFloats;
    pool.parallelFor(int64_t(heads) * groups, [&](int64_t lo, int64_t hi) {
        for (int64_t task = lo; task < hi; ++task) {
            const int64_t h = task / groups, g = task % groups;
            float* dst = kt + h * headFloats + g * groupFloats;
            for (int64_t l = 0; l < kLanes; ++l) {
                const int64_t j = g * kLanes + l;
                const float* src = k + j * ldk + h * hd;
                for (int64_t dim = 0; dim < hd; ++dim) dst[dim * kLanes + l] = j < T ? src[dim] : 0.0f;
                if (j >= T) continue;
                float* vd = vp + (h * T + j) * hd;
                const float* vs = v + j * ldv + h * hd;
                for (int64_t dim = 0; dim < hd; ++dim) vd[dim] = vs[dim];
            }
        }
    });
    const int64_t blocks = (T + kQueryRows - 1) / kQueryRows;
    const __mmask16 lastLanes = T % kLanes ? __mmask16((1u << (T % kLanes)) - 1) : __mmask16(0xFFFF);
    pool.parallelForDynamic(int64_t(heads) * blocks, 1, [&](int64_t task, int64_t, int) {
        const int64_t h = task / blocks, i0 = (task % blocks) * kQueryRows;
        const int64_t bs = T - i0 < kQueryRows ? T - i0 : kQueryRows;
        const int64_t padded = (bs + kRows - 1) / kRows * kRows;
        // This block's rows' largest scores (lane-wise) and 1/sum of weights, its queries
        // contiguous and padded with zero rows, its scores, then its sums over the keys so far.
        const size_t floats = size_t(padded * (kLanes + 1 + hd + keysPadded + hd));
        auto* rowMax = static_cast<float*>(threadScratch(3, floats * sizeof(float)));
        float* inv = rowMax + padded * kLanes;
        float* qb = inv + padded;
        float* s = qb + padded * hd;
        float* acc = s + padded * keysPadded;
        for (int64_t r = 0; r < padded; ++r) _mm512_storeu_ps(rowMax + r * kLanes, _mm512_set1_ps(-__builtin_inff()));
        for (int64_t r = 0; r < padded; ++r)
            for (int64_t dim = 0; dim < hd; ++dim) qb[r * hd + dim] = r < bs ? q[(i0 + r) * ldq + h * hd + dim] : 0.0f;
        const float* kh = kt + h * headFloats;
        for (int64_t g = 0; g < groups; g += kKeyGroups) {
            const float* kg = kh + g * groupFloats;
            float* sg = s + g * kLanes;
            const __mmask16 tail = g + kKeyGroups >= groups ? lastLanes : __mmask16(0xFFFF);
            switch (groups - g < kKeyGroups ? groups - g : kKeyGroups) {
            case 4: scoreSweep<4>(qb, padded, hd, kg, groupFloats, sg, keysPadded, rowMax, tail); break;
            case 3: scoreSweep<3>(qb, padded, hd, kg, groupFloats, sg, keysPadded, rowMax, tail); break;
            case 2: scoreSweep<2>(qb, padded, hd, kg, groupFloats, sg, keysPadded, rowMax, tail); break;
            default: scoreSweep<1>(qb, padded, hd, kg, groupFloats, sg, keysPadded, rowMax, tail); break;
            }
        }
        // Weights e^(score - largest) in place, their sum kept for the end; the padding rows'
        // scores (zero queries) stay as they are, finite, and their outputs are never stored.
        const __mmask16 keyTail = lastLanes;
        for (int64_t r = 0; r < bs; ++r) {
            float* row = s + r * keysPadded;
            const __m512 top = _mm512_set1_ps(_mm512_reduce_max_ps(_mm512_loadu_ps(rowMax + r * kLanes)));
            __m512 sum = _mm512_setzero_ps();
            int64_t j = 0;
            for (; j + kLanes <= T; j += kLanes) {
                const __m512 w = exp16(_mm512_sub_ps(_mm512_loadu_ps(row + j), top));
                _mm512_storeu_ps(row + j, w);
                sum = _mm512_add_ps(sum, w);
            }
            if (j < T) {
                const __m512 w = exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(keyTail, row + j), top));
                _mm512_mask_storeu_ps(row + j, keyTail, w);
                sum = _mm512_mask_add_ps(sum, keyTail, sum, w);
            }
            inv[r] = 1.0f / _mm512_reduce_add_ps(sum);
        }
        const float* vh = vp + h * T * hd;
        for (int64_t j0 = 0; j0 < T; j0 += kKeyChunk) {
            const int64_t j1 = T - j0 < kKeyChunk ? T : j0 + kKeyChunk;
            const bool first = j0 == 0;
            float* o = j1 == T ? out + i0 * ldo + h * hd : nullptr;
            int64_t c = 0;
            for (; c + 4 * kLanes <= hd; c += 4 * kLanes)
                valueSweep<4>(s, keysPadded, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, o ? o + c : nullptr,
                              ldo, inv);
            float* oc = o ? o + c : nullptr;
            switch ((hd - c) / kLanes) {
            case 3: valueSweep<3>(s, keysPadded, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, oc, ldo, inv); break;
            case 2: valueSweep<2>(s, keysPadded, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, oc, ldo, inv); break;
            case 1: valueSweep<1>(s, keysPadded, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, oc, ldo, inv); break;
            default: break;
            }
        }
    });
    return true;
}

}  // namespace mb::ggml
