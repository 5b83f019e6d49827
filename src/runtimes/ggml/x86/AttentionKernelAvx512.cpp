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

#include "runtimes/ggml/x86/Exp512.inc"

// Scores of kRows queries (rows of `hd` floats) against NG groups of 16 keys, the keys of a
// group stored step-major (kt + step * 16), groups `groupWords` apart; each row's lane-wise
// largest score so far goes to rowMax, the last group's lanes limited to `lastLanes`.
template <int NG>
inline void scoreBlock(const float* q, int64_t steps, const float* kt, int64_t groupWords, float* s, int64_t lds,
                       float* rowMax, __mmask16 lastLanes) {
    __m512 acc[kRows][NG];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    for (int64_t step = 0; step < steps; ++step) {
        __m512 kv[NG];
        for (int g = 0; g < NG; ++g) kv[g] = _mm512_loadu_ps(kt + g * groupWords + step * kLanes);
        for (int r = 0; r < kRows; ++r) {
            const __m512 qv = _mm512_set1_ps(q[r * steps + step]);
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

// kRows rows of NV vectors: sum over the keys [j0, j1) of p[r][j] *
// v[j][...], added to the sums of the earlier steps in acc unless `first`. With `o` the sums
// are done: scaled by the rows' 1/sum of weights, the valid rows go there instead.
template <int NV>
inline void valueBlock(const float* p, int64_t lds, int64_t j0, int64_t j1, const float* v, int64_t ldv,
                       float* acc, int64_t lda, bool first, float* o, int64_t ldo, int64_t validRows, const float* inv) {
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
void scoreSweep(const float* qb, int64_t padded, int64_t steps, const float* kg, int64_t groupWords, float* s,
                int64_t lds, float* rowMax, __mmask16 lastLanes) {
    for (int64_t r = 0; r < padded; r += kRows)
        scoreBlock<NG>(qb + r * steps, steps, kg, groupWords, s + r * lds, lds, rowMax + r * kLanes, lastLanes);
}

template <int NV>
void valueSweep(const float* p, int64_t lds, int64_t padded, int64_t bs, int64_t j0, int64_t j1, const float* v,
                int64_t ldv, float* acc, int64_t lda, bool first, float* o, int64_t ldo, const float* inv) {
    for (int64_t r = 0; r < padded; r += kRows) {
        const int64_t valid = bs - r < kRows ? bs - r : kRows;
        valueBlock<NV>(p + r * lds, lds, j0, j1, v, ldv, acc + r * lda, lda, first, o ? o + r * ldo : nullptr, ldo,
                             valid, inv + r);
    }
}

void attend(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v, int64_t ldv,
            float* out, int64_t ldo, int64_t T, int heads, int hd) {
    const int64_t groups = (T + kLanes - 1) / kLanes, keysPadded = groups * kLanes;
    const int64_t steps = hd, valueSteps = T;  // the dot products' steps; the values' steps, one a key
    const int64_t groupWords = steps * kLanes, headWords = groups * groupWords;
    // The keys of every head, 16 at a time, step-major (missing keys are zero); the values of
    // every head side by side, a row of hd floats per key, so that a block reads both in order.
    auto* kt = static_cast<float*>(threadScratch(2, size_t(heads * (headWords + valueSteps * hd)) * sizeof(float)));
    float* const vp = kt + heads * headWords;
    pool.parallelFor(int64_t(heads) * groups, [&](int64_t lo, int64_t hi) {
        for (int64_t task = lo; task < hi; ++task) {
            const int64_t h = task / groups, g = task % groups;
            float* dst = kt + h * headWords + g * groupWords;
            for (int64_t l = 0; l < kLanes; ++l) {
                const int64_t j = g * kLanes + l;
                const float* src = k + j * ldk + h * hd;
                for (int64_t step = 0; step < steps; ++step) dst[step * kLanes + l] = j >= T ? 0.0f : src[step];
                if (j >= T) continue;
                const float* vs = v + j * ldv + h * hd;
                float* vd = vp + (h * valueSteps + j) * hd;
                for (int64_t c = 0; c < hd; ++c) vd[c] = vs[c];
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
        // contiguous and padded with zero rows, its scores (and weights), then its sums over the
        // keys so far.
        const size_t words = size_t(padded * (kLanes + 1 + steps + keysPadded + hd));
        auto* rowMax = static_cast<float*>(threadScratch(3, words * 4));
        float* inv = rowMax + padded * kLanes;
        float* qb = inv + padded;
        float* s = qb + padded * steps;
        float* acc = s + padded * keysPadded;
        for (int64_t r = 0; r < padded; ++r) _mm512_storeu_ps(rowMax + r * kLanes, _mm512_set1_ps(-__builtin_inff()));
        for (int64_t r = 0; r < padded; ++r) {
            float* dst = qb + r * steps;
            if (r >= bs) {
                for (int64_t step = 0; step < steps; ++step) dst[step] = 0.0f;
                continue;
            }
            const float* src = q + (i0 + r) * ldq + h * hd;
            for (int64_t step = 0; step < steps; ++step) dst[step] = src[step];
        }
        const float* kh = kt + h * headWords;
        for (int64_t g = 0; g < groups; g += kKeyGroups) {
            const float* kg = kh + g * groupWords;
            float* sg = s + g * kLanes;
            const __mmask16 tail = g + kKeyGroups >= groups ? lastLanes : __mmask16(0xFFFF);
            switch (groups - g < kKeyGroups ? groups - g : kKeyGroups) {
            case 4: scoreSweep<4>(qb, padded, steps, kg, groupWords, sg, keysPadded, rowMax, tail); break;
            case 3: scoreSweep<3>(qb, padded, steps, kg, groupWords, sg, keysPadded, rowMax, tail); break;
            case 2: scoreSweep<2>(qb, padded, steps, kg, groupWords, sg, keysPadded, rowMax, tail); break;
            default: scoreSweep<1>(qb, padded, steps, kg, groupWords, sg, keysPadded, rowMax, tail); break;
            }
        }
        // Weights e^(score - largest) in place, their sum kept for the end; the padding rows'
        // scores (zero queries) stay as they are, finite, and their outputs are never stored.
        for (int64_t r = 0; r < bs; ++r) {
            float* row = s + r * keysPadded;
            const __m512 top = _mm512_set1_ps(_mm512_reduce_max_ps(_mm512_loadu_ps(rowMax + r * kLanes)));
            __m512 sum = _mm512_setzero_ps();
            int64_t j = 0;
            for (; j + kLanes <= T; j += kLanes) {
                const __m512 w = exp512(_mm512_sub_ps(_mm512_loadu_ps(row + j), top));
                _mm512_storeu_ps(row + j, w);
                sum = _mm512_add_ps(sum, w);
            }
            if (j < T) {
                // The keys past the last are weighed zero.
                const __m512 w = _mm512_maskz_mov_ps(lastLanes, exp512(_mm512_sub_ps(_mm512_loadu_ps(row + j), top)));
                _mm512_storeu_ps(row + j, w);
                sum = _mm512_add_ps(sum, w);
            }
            inv[r] = 1.0f / _mm512_reduce_add_ps(sum);
        }
        const float* weights = s;
        const int64_t ldw = keysPadded;
        const float* vh = vp + h * valueSteps * hd;
        for (int64_t j0 = 0; j0 < valueSteps; j0 += kKeyChunk) {
            const int64_t j1 = valueSteps - j0 <= kKeyChunk ? valueSteps : j0 + kKeyChunk;
            const bool first = j0 == 0;
            float* o = j1 == valueSteps ? out + i0 * ldo + h * hd : nullptr;
            int64_t c = 0;
            for (; c + 4 * kLanes <= hd; c += 4 * kLanes)
                valueSweep<4>(weights, ldw, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first,
                              o ? o + c : nullptr, ldo, inv);
            float* oc = o ? o + c : nullptr;
            switch ((hd - c) / kLanes) {
            case 3: valueSweep<3>(weights, ldw, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, oc, ldo, inv); break;
            case 2: valueSweep<2>(weights, ldw, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, oc, ldo, inv); break;
            case 1: valueSweep<1>(weights, ldw, padded, bs, j0, j1, vh + c, hd, acc + c, hd, first, oc, ldo, inv); break;
            default: break;
            }
        }
    });
}

}  // namespace

bool detail::attentionAvx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk,
                             const float* v, int64_t ldv, float* out, int64_t ldo, int64_t T, int heads, int hd) {
    if (hd % kLanes != 0 || hd > 1024) return false;
    attend(pool, q, ldq, k, ldk, v, ldv, out, ldo, T, heads, hd);
    return true;
}

}  // namespace mb::ggml
