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

// Scores of kRows queries (q rows hd apart) against NG groups of 16 keys, the keys of a group
// stored dimension-major (kt + dim * 16), groups `groupFloats` apart.
template <int NG>
inline void scoreBlock(const float* q, int64_t hd, const float* kt, int64_t groupFloats, float* s, int64_t lds) {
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
    for (int r = 0; r < kRows; ++r)
        for (int g = 0; g < NG; ++g) _mm512_storeu_ps(s + r * lds + g * kLanes, acc[r][g]);
}

// kRows output rows of NV vectors: sum over keys j of p[r][j] * v[j][...].
template <int NV>
inline void valueBlock(const float* p, int64_t lds, int64_t keys, const float* v, int64_t ldv, float* o, int64_t ldo,
                       int64_t validRows) {
    __m512 acc[kRows][NV];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    for (int64_t j = 0; j < keys; ++j) {
        __m512 vv[NV];
        for (int c = 0; c < NV; ++c) vv[c] = _mm512_loadu_ps(v + j * ldv + c * kLanes);
        for (int r = 0; r < kRows; ++r) {
            const __m512 pv = _mm512_set1_ps(p[r * lds + j]);
            for (int c = 0; c < NV; ++c) acc[r][c] = _mm512_fmadd_ps(pv, vv[c], acc[r][c]);
        }
    }
    for (int64_t r = 0; r < validRows; ++r)
        for (int c = 0; c < NV; ++c) _mm512_storeu_ps(o + r * ldo + c * kLanes, acc[r][c]);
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
    const auto softmax = kernels().softmax;
    pool.parallelForDynamic(int64_t(heads) * blocks, 1, [&](int64_t task, int64_t, int) {
        const int64_t h = task / blocks, i0 = (task % blocks) * kQueryRows;
        const int64_t bs = T - i0 < kQueryRows ? T - i0 : kQueryRows;
        const int64_t padded = (bs + kRows - 1) / kRows * kRows;
        // This block's queries, contiguous and padded with zero rows; then its scores.
        auto* buf = static_cast<float*>(threadScratch(3, size_t(padded * (hd + keysPadded)) * sizeof(float)));
        float* qb = buf;
        float* s = buf + padded * hd;
        for (int64_t r = 0; r < padded; ++r)
            for (int64_t dim = 0; dim < hd; ++dim) qb[r * hd + dim] = r < bs ? q[(i0 + r) * ldq + h * hd + dim] : 0.0f;
        const float* kh = kt + h * headFloats;
        for (int64_t r = 0; r < padded; r += kRows) {
            int64_t g = 0;
            for (; g + 4 <= groups; g += 4)
                scoreBlock<4>(qb + r * hd, hd, kh + g * groupFloats, groupFloats, s + r * keysPadded + g * kLanes, keysPadded);
            const float* kg = kh + g * groupFloats;
            float* sg = s + r * keysPadded + g * kLanes;
            switch (groups - g) {
            case 3: scoreBlock<3>(qb + r * hd, hd, kg, groupFloats, sg, keysPadded); break;
            case 2: scoreBlock<2>(qb + r * hd, hd, kg, groupFloats, sg, keysPadded); break;
            case 1: scoreBlock<1>(qb + r * hd, hd, kg, groupFloats, sg, keysPadded); break;
            default: break;
            }
        }
        for (int64_t r = 0; r < bs; ++r) softmax(s + r * keysPadded, T);
        for (int64_t r = bs; r < padded; ++r)
            for (int64_t j = 0; j < T; ++j) s[r * keysPadded + j] = 0.0f;
        const float* vh = vp + h * T * hd;
        for (int64_t r = 0; r < padded; r += kRows) {
            const int64_t valid = bs - r < kRows ? bs - r : kRows;
            float* o = out + (i0 + r) * ldo + h * hd;
            int64_t c = 0;
            for (; c + 4 * kLanes <= hd; c += 4 * kLanes)
                valueBlock<4>(s + r * keysPadded, keysPadded, T, vh + c, hd, o + c, ldo, valid);
            switch ((hd - c) / kLanes) {
            case 3: valueBlock<3>(s + r * keysPadded, keysPadded, T, vh + c, hd, o + c, ldo, valid); break;
            case 2: valueBlock<2>(s + r * keysPadded, keysPadded, T, vh + c, hd, o + c, ldo, valid); break;
            case 1: valueBlock<1>(s + r * keysPadded, keysPadded, T, vh + c, hd, o + c, ldo, valid); break;
            default: break;
            }
        }
    });
    return true;
}

}  // namespace mb::ggml
