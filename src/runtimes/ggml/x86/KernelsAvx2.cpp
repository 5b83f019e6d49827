// AVX2 + FMA + F16C row kernels. Compiled with those instructions enabled; only
// reached when the CPU plan takes them.
#include "runtimes/ggml/Kernels.h"

#include "runtimes/ggml/BlockDecode.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    __m128 sh = _mm_movehdup_ps(lo);
    lo = _mm_add_ps(lo, sh);
    sh = _mm_movehl_ps(sh, lo);
    lo = _mm_add_ss(lo, sh);
    return _mm_cvtss_f32(lo);
}

inline __m256 loadHalf8(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight signed bytes as floats.
inline __m256 bytes8(const int8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Rows are read with unaligned loads and their scalar tails by copy: tensor data may sit at
// any byte offset of a file.
float dotF32(const uint8_t* row, const float* x, int64_t n) {
    const auto* r = reinterpret_cast<const float*>(row);
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(r + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(r + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(r + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(r + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    for (; i + 8 <= n; i += 8) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(r + i), _mm256_loadu_ps(x + i), a0);
    float s = hsum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (; i < n; ++i) s += detail::f32At(row + 4 * i) * x[i];
    return s;
}

float dotF16(const uint8_t* row, const float* x, int64_t n) {
    const auto* r = reinterpret_cast<const uint16_t*>(row);
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(loadHalf8(r + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(loadHalf8(r + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(loadHalf8(r + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(loadHalf8(r + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    for (; i + 8 <= n; i += 8) a0 = _mm256_fmadd_ps(loadHalf8(r + i), _mm256_loadu_ps(x + i), a0);
    float s = hsum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (; i < n; ++i) s += detail::halfAt(row + 2 * i) * x[i];
    return s;
}

// Sum over a block of levels[j] * x[j] for 32 signed levels.
inline __m256 levelDot(const int8_t* q, const float* x) {
    __m256 acc = _mm256_mul_ps(bytes8(q), _mm256_loadu_ps(x));
    acc = _mm256_fmadd_ps(bytes8(q + 8), _mm256_loadu_ps(x + 8), acc);
    acc = _mm256_fmadd_ps(bytes8(q + 16), _mm256_loadu_ps(x + 16), acc);
    return _mm256_fmadd_ps(bytes8(q + 24), _mm256_loadu_ps(x + 24), acc);
}

inline __m256 blockSum(const float* x) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(x + 8)),
                         _mm256_add_ps(_mm256_loadu_ps(x + 16), _mm256_loadu_ps(x + 24)));
}

// The 32 nibbles of 16 bytes as levels (low nibbles first), minus `centre`.
inline void nibbleLevels(const uint8_t* qs, int centre, int8_t* out) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
    const __m128i mask = _mm_set1_epi8(0x0f);
    const __m128i c = _mm_set1_epi8(char(centre));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi8(_mm_and_si128(b, mask), c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(b, 4), mask), c));
}

float dotQuant(GgmlType type, const uint8_t* row, const float* x, int64_t n) {
    __m256 total = _mm256_setzero_ps();
    alignas(32) int8_t lv[32];
    for (int64_t b = 0; b < n / 32; ++b) {
        const float* xb = x + b * 32;
        switch (type) {
        case GgmlType::q8_0: {
            const uint8_t* p = row + b * 34;
            total = _mm256_fmadd_ps(levelDot(reinterpret_cast<const int8_t*>(p + 2), xb),
                                    _mm256_set1_ps(detail::halfAt(p)), total);
            break;
        }
        case GgmlType::q4_0: {
            const uint8_t* p = row + b * 18;
            nibbleLevels(p + 2, 8, lv);
            total = _mm256_fmadd_ps(levelDot(lv, xb), _mm256_set1_ps(detail::halfAt(p)), total);
            break;
        }
        case GgmlType::q4_1: {
            const uint8_t* p = row + b * 20;
            nibbleLevels(p + 4, 0, lv);
            total = _mm256_fmadd_ps(levelDot(lv, xb), _mm256_set1_ps(detail::halfAt(p)), total);
            total = _mm256_fmadd_ps(blockSum(xb), _mm256_set1_ps(detail::halfAt(p + 2)), total);
            break;
        }
        case GgmlType::q5_0: {
            const uint8_t* p = row + b * 22;
            detail::q5Levels(p + 6, detail::u32At(p + 2), 16, lv);
            total = _mm256_fmadd_ps(levelDot(lv, xb), _mm256_set1_ps(detail::halfAt(p)), total);
            break;
        }
        case GgmlType::q5_1: {
            const uint8_t* p = row + b * 24;
            detail::q5Levels(p + 8, detail::u32At(p + 4), 0, lv);
            total = _mm256_fmadd_ps(levelDot(lv, xb), _mm256_set1_ps(detail::halfAt(p)), total);
            total = _mm256_fmadd_ps(blockSum(xb), _mm256_set1_ps(detail::halfAt(p + 2)), total);
            break;
        }
        default: break;
        }
    }
    return hsum(total);
}

float avx2Dot(GgmlType type, const void* row, const float* x, int64_t n) {
    switch (type) {
    case GgmlType::f32: return dotF32(static_cast<const uint8_t*>(row), x, n);
    case GgmlType::f16: return dotF16(static_cast<const uint8_t*>(row), x, n);
    default: return dotQuant(type, static_cast<const uint8_t*>(row), x, n);
    }
}

void avx2ToFloat(GgmlType type, const void* rowPtr, float* y, int64_t n) {
    const auto* row = static_cast<const uint8_t*>(rowPtr);
    if (type == GgmlType::f32) {
        std::memcpy(y, row, size_t(n) * 4);
        return;
    }
    if (type == GgmlType::f16) {
        const auto* r = reinterpret_cast<const uint16_t*>(row);
        int64_t i = 0;
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, loadHalf8(r + i));
        for (; i < n; ++i) y[i] = detail::halfAt(row + 2 * i);
        return;
    }
    if (type == GgmlType::q8_0) {
        // The weights of the large products: decoded panel by panel before each one.
        for (int64_t b = 0; b < n / 32; ++b) {
            const uint8_t* p = row + b * 34;
            const __m256 d = _mm256_set1_ps(detail::halfAt(p));
            const auto* q = reinterpret_cast<const int8_t*>(p + 2);
            float* out = y + b * 32;
            for (int j = 0; j < 32; j += 8) _mm256_storeu_ps(out + j, _mm256_mul_ps(bytes8(q + j), d));
        }
        return;
    }
    for (int64_t b = 0; b < n / 32; ++b) detail::decodeBlock(type, row, b, y + b * 32);
}

void avx2ToHalf(const float* x, uint16_t* y, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < n; ++i) y[i] = _cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT);
}

void avx2AxpyHalf(float a, const uint16_t* row, float* y, int64_t n) {
    const __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, loadHalf8(row + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * _cvtsh_ss(row[i]);
}

// The shared delta rule is compiled here only as VectorOps.inc defines it: this level runs its
// own (avx2DeltaRule below).
constexpr int kVxDeltaWide = 1;
constexpr int kVxAttendColumns = 4;  // value columns of attendTiles in registers at once
#define VX_LOAD_HALF16(v, p)                                 \
    do {                                                     \
        const __m256 lo_ = loadHalf8(p), hi_ = loadHalf8((p) + 8); \
        __builtin_memcpy(&(v), &lo_, 32);                    \
        __builtin_memcpy(reinterpret_cast<char*>(&(v)) + 32, &hi_, 32); \
    } while (0)
#include "runtimes/ggml/VectorOps.inc"

// One token's update of the block's rows from u (`m`), its output in `o`; with kNext also the
// updated rows times the next token's keys `kn` in `next`.
template <int kW, bool kNext>
inline void avx2DeltaRows(float* S, int64_t ld, int64_t dk, const float* q, const float* k, const float* kn,
                          __m256 alpha, const __m256 (&m)[kW], __m256 (&o)[kW], __m256 (&next)[kW]) {
    for (int w = 0; w < kW; ++w) o[w] = next[w] = _mm256_setzero_ps();
    for (int64_t i = 0; i < dk; ++i) {
        // Read before the row's stores, which the compiler cannot tell from the keys.
        const __m256 ki = _mm256_broadcast_ss(k + i), qi = _mm256_broadcast_ss(q + i);
        const __m256 ni = kNext ? _mm256_broadcast_ss(kn + i) : ki;
        for (int w = 0; w < kW; ++w) {
            float* row = S + i * ld + 8 * w;
            const __m256 r = _mm256_fmadd_ps(alpha, _mm256_loadu_ps(row), _mm256_mul_ps(ki, m[w]));
            _mm256_storeu_ps(row, r);
            o[w] = _mm256_fmadd_ps(qi, r, o[w]);
            if constexpr (kNext) next[w] = _mm256_fmadd_ps(r, ni, next[w]);
        }
    }
}

// The delta rule (Kernels.h) on 8 * kW columns from c0, their sums in registers: the
// compiler's own form of the sixteen-float runs builds every broadcast through the stack on
// this level, which made a decoded token's step several times slower than its memory.
// `ahead`: ask for the rows of every column of the block some rows ahead (the first run over
// a state that comes from memory).
// The next token's state times its keys is summed as each row of the state is written, in the
// same order as a run of its own over the rows would sum it: one run over the state a token
// instead of two, and the sums' chain, four additions deep a row, hides behind the update's.
template <int kW>
inline void avx2DeltaColumns(const DeltaRuleBlock& d, int64_t c0, bool ahead) {
    constexpr int64_t kAhead = 8;  // rows
    const int64_t dk = d.keyDim, ld = d.stateStride;
    float* const S = d.state + c0;
    __m256 m[kW];  // the state times this token's keys
    for (int w = 0; w < kW; ++w) m[w] = _mm256_setzero_ps();
    for (int64_t i = 0; i < dk; ++i) {
        if (ahead && i + kAhead < dk)
            for (int64_t b = 0; b < d.cols; b += 16) _mm_prefetch(reinterpret_cast<const char*>(d.state + (i + kAhead) * ld + b), _MM_HINT_T0);
        const __m256 ki = _mm256_broadcast_ss(d.k + i);
        for (int w = 0; w < kW; ++w) m[w] = _mm256_fmadd_ps(_mm256_loadu_ps(S + i * ld + 8 * w), ki, m[w]);
    }
    for (int64_t t = 0; t < d.tokens; ++t) {
        const float* q = d.q + t * d.inputStride;
        const float* k = d.k + t * d.inputStride;
        const __m256 alpha = _mm256_set1_ps(d.alpha[t * d.gateStride]);
        const __m256 beta = _mm256_set1_ps(d.beta[t * d.gateStride]);
        // u = beta (v - alpha m), kept where m was.
        const float* v = d.v + t * d.inputStride + c0;
        for (int w = 0; w < kW; ++w) m[w] = _mm256_mul_ps(beta, _mm256_fnmadd_ps(alpha, m[w], _mm256_loadu_ps(v + 8 * w)));
        __m256 o[kW], next[kW];
        if (t + 1 < d.tokens) avx2DeltaRows<kW, true>(S, ld, dk, q, k, k + d.inputStride, alpha, m, o, next);
        else avx2DeltaRows<kW, false>(S, ld, dk, q, k, nullptr, alpha, m, o, next);
        float* out = d.o + t * d.outputStride + c0;
        for (int w = 0; w < kW; ++w) {
            _mm256_storeu_ps(out + 8 * w, o[w]);
            m[w] = next[w];
        }
    }
}

void avx2DeltaRule(const DeltaRuleBlock& d) {
    int64_t c = 0;
    for (; c + 32 <= d.cols; c += 32) avx2DeltaColumns<4>(d, c, c == 0);
    for (; c + 8 <= d.cols; c += 8) avx2DeltaColumns<1>(d, c, c == 0);
    for (; c < d.cols; ++c) vxDeltaColumn(d, c);
}

}  // namespace

const KernelTable kAvx2Kernels{avx2Dot, avx2ToFloat, avx2ToHalf, avx2AxpyHalf, vxGeluInPlace, vxSoftmaxInPlace, vxLayerNorm, vxAdd,
                                 vxSiluInPlace, vxGlu, vxMulAdd, vxScaleAdd, vxSiluMul,
                                 vxGeluTanhMul, avx2DeltaRule, vxAttendTiles};

}  // namespace mb::ggml
