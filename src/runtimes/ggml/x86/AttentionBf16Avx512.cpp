// The AVX-512 BF16 blocks of attentionBf16() (AttentionKernel.h). Compiled with those
// instructions enabled and only reached when the CPU plan takes them; like every
// instruction-set file it instantiates no library template (see threadScratch).

#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace mb::ggml {

namespace {

constexpr int64_t kLanes = 16;
constexpr int64_t kQueryRows = 32;  // query rows per task
constexpr int kRows = 4;            // query rows per kernel pass

// 16 lanes pairing lo[i] (lower half) with hi[i], both rounded to bfloat16.
inline __m512i interleavePairs(__m512 lo, __m512 hi) {
    const __m512i l = _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(lo)));
    const __m512i h = _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(hi)));
    return _mm512_or_si512(l, _mm512_slli_epi32(h, 16));
}

#include "runtimes/ggml/x86/Bf16Panel.inc"
#include "runtimes/ggml/x86/Exp512.inc"

// One row's softmax weights before their division by the sum: e^(s_j - max) for j < n as
// bfloat16 pairs (zero from n to `padded`, a multiple of 32); returns 1 / their sum in float.
inline float expPairs(const float* s, int64_t n, int64_t padded, uint32_t* pairs) {
    __m512 top = _mm512_set1_ps(-3.0e38f);
    int64_t j = 0;
    for (; j + kLanes <= n; j += kLanes) top = _mm512_max_ps(top, _mm512_loadu_ps(s + j));
    if (j < n) top = _mm512_mask_max_ps(top, __mmask16((1u << (n - j)) - 1), top, _mm512_maskz_loadu_ps(__mmask16((1u << (n - j)) - 1), s + j));
    const __m512 m = _mm512_set1_ps(_mm512_reduce_max_ps(top));
    __m512 sum = _mm512_setzero_ps();
    for (j = 0; j < padded; j += 2 * kLanes) {
        __m512 e[2];
        for (int h = 0; h < 2; ++h) {
            const int64_t at = j + h * kLanes, left = n - at;
            const __mmask16 valid = left >= kLanes ? __mmask16(0xFFFF) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
            e[h] = _mm512_maskz_mov_ps(valid, exp512(_mm512_sub_ps(_mm512_maskz_loadu_ps(valid, s + at), m)));
            sum = _mm512_add_ps(sum, e[h]);
        }
        _mm512_storeu_si512(pairs + j / 2, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(e[1], e[0])));
    }
    const float total = _mm512_reduce_add_ps(sum);
    return total > 0.0f ? 1.0f / total : 0.0f;
}

// Scores of kRows queries (their dimension pairs `qw` words apart) against NG groups of 16
// keys, a group holding per dimension pair its 16 keys' pairs side by side, `groupWords` apart.
template <int NG>
inline void scoreBlock(const uint32_t* q, int64_t qw, const uint32_t* kp, int64_t groupWords, float* s, int64_t lds) {
    __m512 acc[kRows][NG];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    bf16PanelAccumulate(acc, q, qw, kp, groupWords, 0, qw);
    for (int r = 0; r < kRows; ++r)
        for (int g = 0; g < NG; ++g) _mm512_storeu_ps(s + r * lds + g * kLanes, acc[r][g]);
}

// kRows output rows of NV vectors: sum over key pairs u of the weights' pair p[r][u] times the
// values' pairs (v + u * ldv, 16 columns a vector), times the row's `scale`.
template <int NV>
inline void valueBlock(const uint32_t* p, int64_t ldp, int64_t keyPairs, const uint32_t* v, int64_t ldv,
                       const float* scale, float* o, int64_t ldo, int64_t validRows) {
    __m512 acc[kRows][NV];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    for (int64_t u = 0; u < keyPairs; ++u) {
        __m512bh vv[NV];
        for (int c = 0; c < NV; ++c) vv[c] = reinterpret_cast<__m512bh>(_mm512_loadu_si512(v + u * ldv + c * kLanes));
        for (int r = 0; r < kRows; ++r) {
            const __m512bh pv = reinterpret_cast<__m512bh>(_mm512_set1_epi32(int32_t(p[r * ldp + u])));
            for (int c = 0; c < NV; ++c) acc[r][c] = _mm512_dpbf16_ps(acc[r][c], pv, vv[c]);
        }
    }
    for (int64_t r = 0; r < validRows; ++r) {
        const __m512 f = _mm512_set1_ps(scale[r]);
        for (int c = 0; c < NV; ++c) _mm512_storeu_ps(o + r * ldo + c * kLanes, _mm512_mul_ps(acc[r][c], f));
    }
}

}  // namespace

bool detail::attentionBf16Avx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk,
                                 const float* v, int64_t ldv, float* out, int64_t ldo, int64_t T, int heads, int hd) {
    if (hd % 32 != 0 || hd > 1024) return false;
    const int64_t qw = hd / 2;  // words of a query's or key's dimension pairs
    const int64_t groups = (T + kLanes - 1) / kLanes;
    const int64_t groupWords = qw * kLanes, headKeyWords = groups * groupWords;
    // Score rows padded to whole vectors of pairs; the weights past T are zero.
    const int64_t rowFloats = (T + 31) / 32 * 32, keyPairs = (T + 1) / 2;
    const int64_t headValueWords = keyPairs * hd;
    // Keys of every head 16 at a time, per dimension pair their 16 pairs side by side (missing
    // keys zero); values of every head per pair of keys, each column's two values one pair.
    auto* kp = static_cast<uint32_t*>(
        threadScratch(2, size_t(heads * (headKeyWords + headValueWords)) * sizeof(uint32_t)));
    uint32_t* const vp = kp + heads * headKeyWords;
    pool.parallelFor(int64_t(heads) * groups, [&](int64_t lo, int64_t hi) {
        alignas(64) uint32_t row[512];
        for (int64_t task = lo; task < hi; ++task) {
            const int64_t h = task / groups, g = task % groups;
            uint32_t* dst = kp + h * headKeyWords + g * groupWords;
            for (int64_t l = 0; l < kLanes; ++l) {
                const int64_t j = g * kLanes + l;
                if (j < T) {
                    for (int64_t d = 0; d < hd; d += 32) _mm512_store_si512(row + d / 2, toPairs(k + j * ldk + h * hd + d));
                } else {
                    std::memset(row, 0, size_t(qw) * sizeof(uint32_t));
                }
                for (int64_t t = 0; t < qw; ++t) dst[t * kLanes + l] = row[t];
            }
            // This group's eight key pairs of values.
            for (int64_t u = g * kLanes / 2; u < (g + 1) * kLanes / 2 && u < keyPairs; ++u) {
                const float* v0 = v + 2 * u * ldv + h * hd;
                uint32_t* vd = vp + h * headValueWords + u * hd;
                for (int64_t c = 0; c < hd; c += kLanes) {
                    const __m512 a = _mm512_loadu_ps(v0 + c);
                    const __m512 b = 2 * u + 1 < T ? _mm512_loadu_ps(v0 + ldv + c) : _mm512_setzero_ps();
                    _mm512_storeu_si512(vd + c, interleavePairs(a, b));
                }
            }
        }
    });
    const int64_t blocks = (T + kQueryRows - 1) / kQueryRows;
    pool.parallelForDynamic(int64_t(heads) * blocks, 1, [&](int64_t task, int64_t, int) {
        const int64_t h = task / blocks, i0 = (task % blocks) * kQueryRows;
        const int64_t bs = T - i0 < kQueryRows ? T - i0 : kQueryRows;
        const int64_t padded = (bs + kRows - 1) / kRows * kRows;
        // This block's queries as pairs (zero rows past the block), its scores, then its weights as pairs.
        auto* buf = static_cast<uint32_t*>(
            threadScratch(3, size_t(padded * (qw + rowFloats + rowFloats / 2)) * sizeof(uint32_t)));
        uint32_t* qb = buf;
        auto* s = reinterpret_cast<float*>(buf + padded * qw);
        uint32_t* pw = buf + padded * (qw + rowFloats);
        for (int64_t r = 0; r < padded; ++r) {
            if (r < bs) {
                for (int64_t d = 0; d < hd; d += 32) _mm512_storeu_si512(qb + r * qw + d / 2, toPairs(q + (i0 + r) * ldq + h * hd + d));
            } else {
                std::memset(qb + r * qw, 0, size_t(qw) * sizeof(uint32_t));
            }
        }
        const uint32_t* kh = kp + h * headKeyWords;
        for (int64_t r = 0; r < padded; r += kRows) {
            int64_t g = 0;
            for (; g + 4 <= groups; g += 4)
                scoreBlock<4>(qb + r * qw, qw, kh + g * groupWords, groupWords, s + r * rowFloats + g * kLanes, rowFloats);
            const uint32_t* kg = kh + g * groupWords;
            float* sg = s + r * rowFloats + g * kLanes;
            switch (groups - g) {
            case 3: scoreBlock<3>(qb + r * qw, qw, kg, groupWords, sg, rowFloats); break;
            case 2: scoreBlock<2>(qb + r * qw, qw, kg, groupWords, sg, rowFloats); break;
            case 1: scoreBlock<1>(qb + r * qw, qw, kg, groupWords, sg, rowFloats); break;
            default: break;
            }
        }
        // The weights' division by their sum waits for the outputs (one product a row, not T).
        float inv[kQueryRows];
        for (int64_t r = 0; r < padded; ++r) inv[r] = expPairs(s + r * rowFloats, r < bs ? T : 0, rowFloats, pw + r * (rowFloats / 2));
        const uint32_t* vh = vp + h * headValueWords;
        for (int64_t r = 0; r < padded; r += kRows) {
            const int64_t valid = bs - r < kRows ? bs - r : kRows;
            const uint32_t* pr = pw + r * (rowFloats / 2);
            float* o = out + (i0 + r) * ldo + h * hd;
            int64_t c = 0;
            for (; c + 4 * kLanes <= hd; c += 4 * kLanes)
                valueBlock<4>(pr, rowFloats / 2, keyPairs, vh + c, hd, inv + r, o + c, ldo, valid);
            switch ((hd - c) / kLanes) {
            case 3: valueBlock<3>(pr, rowFloats / 2, keyPairs, vh + c, hd, inv + r, o + c, ldo, valid); break;
            case 2: valueBlock<2>(pr, rowFloats / 2, keyPairs, vh + c, hd, inv + r, o + c, ldo, valid); break;
            case 1: valueBlock<1>(pr, rowFloats / 2, keyPairs, vh + c, hd, inv + r, o + c, ldo, valid); break;
            default: break;
            }
        }
    });
    return true;
}

}  // namespace mb::ggml
