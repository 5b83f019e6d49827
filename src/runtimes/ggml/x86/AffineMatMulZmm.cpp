// The 4-bit affine kernels on AVX-512 VNNI: 16 outputs per vector in the long products.
// Compiled with those instructions enabled; only reached when the processor has them.
#include "runtimes/ggml/AffineKernelTable.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml::detail {

namespace {

inline __m256i dpbusd256(__m256i acc, __m256i a, __m256i b) { return _mm256_dpbusd_epi32(acc, a, b); }
inline __m256i dpbusd256x2(__m256i acc, __m256i a0, __m256i b0, __m256i a1, __m256i b1) {
    return dpbusd256(dpbusd256(acc, a0, b0), a1, b1);
}

struct Zmm {
    static constexpr int kLanes = 16;
    using I = __m512i;
    using F = __m512;
    static I loadI(const void* p) { return _mm512_loadu_si512(p); }
    static F loadF(const float* p) { return _mm512_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zeroF() { return _mm512_setzero_ps(); }
    static I setI(int32_t v) { return _mm512_set1_epi32(v); }
    static I shiftLeft(I v, int bits) { return _mm512_slli_epi32(v, bits); }
    static F setF(float v) { return _mm512_set1_ps(v); }
    static I dpbusd(I acc, I a, I b) { return _mm512_dpbusd_epi32(acc, a, b); }
    static I dpbusd2(I acc, I a0, I b0, I a1, I b1) { return dpbusd(dpbusd(acc, a0, b0), a1, b1); }
    static F toFloat(I v) { return _mm512_cvtepi32_ps(v); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static void storeI(void* p, I v) { _mm512_storeu_si512(p, v); }
    static I laneOffsets(int64_t stride) {
        return _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                  _mm512_set1_epi32(int32_t(stride)));
    }
    static I gatherI(const uint8_t* base, I index) { return _mm512_i32gather_epi32(index, base, 1); }
};

#include "runtimes/ggml/x86/AffineKernels.inc"

// Sixteen bfloat16 values as floats; lanes past `n` read nothing and are zero.
inline __m512 bf16x16(const uint8_t* p, __mmask16 m) {
    const __m512i wide = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, p));
    return _mm512_castsi512_ps(_mm512_slli_epi32(wide, 16));
}

// How far ahead of the rows being read the codes are asked for: enough reads in flight to
// cover the memory's latency at one thread's share of its bandwidth.
constexpr int64_t kAheadBytes = 4096;

// The levels in the order the row products read them: each pair of groups as its 64 even
// columns (both groups') then its 64 odd ones, so that one 64-byte load of codes (two
// groups) meets them with its low and its high nibbles. A last unpaired group stays as
// quantiseSplit leaves it; the residual levels follow in the same order.
void affQuantisePairs(const float* x, int64_t cols, int8_t* q, float* dx, float* sx) {
    affQuantise<true>(x, cols, q, dx, sx);
    for (int part = 0; part < 2; ++part) {
        for (int64_t g = 0; g + 2 <= cols / 64; g += 2) {
            int8_t* p = q + part * cols + 64 * g;
            const __m256i oddFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i evenSecond = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), evenSecond);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), oddFirst);
        }
    }
}

// One pair of groups (g, g + 1) of one row into `acc`: one product's lanes 0-7 are the
// first group's sums, 8-15 the second's, scaled by `pick` from the row's scales.
[[gnu::always_inline]] inline void affPair(const uint8_t* c, const int8_t* xq, const int8_t* xr, const __m512i& pick,
                                         const __m512& scale, const uint8_t* last, __m512& acc) {
    const __m512i mask = _mm512_set1_epi8(0x0F);
    // Never past the range's end: another thread reads on from there.
    const uint8_t* ahead = c + kAheadBytes;
    _mm_prefetch(reinterpret_cast<const char*>(ahead < last ? ahead : last), _MM_HINT_T0);
    const __m512i b = _mm512_loadu_si512(c);
    const __m512i lo = _mm512_and_si512(b, mask), hi = _mm512_and_si512(_mm512_srli_epi16(b, 4), mask);
    __m512i i = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, _mm512_loadu_si512(xq)), hi,
                                    _mm512_loadu_si512(xq + 64));
    i = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_slli_epi32(i, kResidualBits), lo, _mm512_loadu_si512(xr)), hi,
                            _mm512_loadu_si512(xr + 64));
    acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(i), _mm512_permutexvar_ps(pick, scale), acc);
}

// The unpaired last group: its 32 bytes to both halves, the upper one shifted to the high
// nibbles, against its even then odd levels.
[[gnu::always_inline]] inline void affSingle(const uint8_t* c, const int8_t* xq, const int8_t* xr, const __m512i& pick,
                                           const __m512& scale, __m512& acc) {
    const __m512i b = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    const __m512i nibbles = _mm512_and_si512(_mm512_mask_srli_epi16(b, __mmask32(0xFFFF0000u), b, 4), _mm512_set1_epi8(0x0F));
    const __m512i levels = _mm512_dpbusd_epi32(_mm512_setzero_si512(), nibbles, _mm512_loadu_si512(xq));
    const __m512i i = _mm512_dpbusd_epi32(_mm512_slli_epi32(levels, kResidualBits), nibbles, _mm512_loadu_si512(xr));
    acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(i), _mm512_permutexvar_ps(pick, scale), acc);
}

// One row of codes (its scales and biases `groups` bfloat16 values) against the levels, two
// groups per step. One row at a time keeps each thread's reads a single run, which the
// memory system streams best.
float affRowZmm(const uint8_t* codes, const uint8_t* scales, const uint8_t* biases, int64_t groups, const int8_t* xq,
                const float* dx, const float* sx, const uint8_t* last) {
    const __m512i halves = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    // Two chains of sums, so that consecutive pairs do not wait on each other.
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, bias = a0;
    const int8_t* const xr = xq + 64 * groups;  // the residual levels
    for (int64_t g0 = 0; g0 < groups; g0 += 16) {
        const int64_t n = groups - g0 < 16 ? groups - g0 : 16;
        const __mmask16 m = __mmask16((1u << n) - 1);
        const __m512 scale = _mm512_mul_ps(bf16x16(scales + 2 * g0, m), _mm512_maskz_loadu_ps(m, dx + g0));
        bias = _mm512_fmadd_ps(bf16x16(biases + 2 * g0, m), _mm512_maskz_loadu_ps(m, sx + g0), bias);
        int64_t j = 0;
        for (; j + 2 <= n; j += 2) {
            const int64_t g = g0 + j;
            const __m512i pick = _mm512_add_epi32(halves, _mm512_set1_epi32(int32_t(j)));
            affPair(codes + 32 * g, xq + 64 * g, xr + 64 * g, pick, scale, last, j & 2 ? a1 : a0);
        }
        if (j < n) {
            const int64_t g = g0 + j;
            affSingle(codes + 32 * g, xq + 64 * g, xr + 64 * g, _mm512_set1_epi32(int32_t(j)), scale, a0);
        }
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), bias));
}

void affRowsReducedZmm(const AffineMatrix& w, int64_t lo, int64_t hi, const int8_t* xq, const float* dx,
                       const float* sx, float* y) {
    const int64_t groups = w.groups(), rowBytes = w.cols / 2;
    // The first rows' codes now: the range may start where no read was ahead of it.
    const uint8_t* const first = w.codes + lo * rowBytes;
    const uint8_t* const last = w.codes + hi * rowBytes - 64;
    for (int64_t b = 0; b < kAheadBytes && first + b <= last; b += 64)
        _mm_prefetch(reinterpret_cast<const char*>(first + b), _MM_HINT_T0);
    for (int64_t r = lo; r < hi; ++r) {
        // Scales and biases a few rows on (one line each per row for 2048 columns).
        for (int64_t b = 0; b < groups * 2; b += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(w.scales + (r + 8) * groups * 2 + b), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(w.biases + (r + 8) * groups * 2 + b), _MM_HINT_T0);
        }
        y[r] = affRowZmm(w.codes + r * rowBytes, w.scales + r * groups * 2, w.biases + r * groups * 2, groups, xq, dx,
                         sx, last);
    }
}

}  // namespace

const AffineKernelTable kAffineZmmVnni{affDotExactVec, affRowsReducedZmm, affProduct<Zmm>, affQuantise<false>, affQuantisePairs, Zmm::kLanes};

}  // namespace mb::ggml::detail
