// AVX-512 row kernels for the plain float types, the bulk of the decoder's work;
// the quantised types keep the AVX2 kernels, whose cost is in the block decode.
#include "runtimes/ggml/Kernels.h"

#include "runtimes/ggml/BlockDecode.h"

#include <immintrin.h>

namespace mb::ggml {

namespace {

inline __m512 loadHalf16(const uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

float dotF32(const float* r, const float* x, int64_t n) {
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        a0 = _mm512_fmadd_ps(_mm512_loadu_ps(r + i), _mm512_loadu_ps(x + i), a0);
        a1 = _mm512_fmadd_ps(_mm512_loadu_ps(r + i + 16), _mm512_loadu_ps(x + i + 16), a1);
        a2 = _mm512_fmadd_ps(_mm512_loadu_ps(r + i + 32), _mm512_loadu_ps(x + i + 32), a2);
        a3 = _mm512_fmadd_ps(_mm512_loadu_ps(r + i + 48), _mm512_loadu_ps(x + i + 48), a3);
    }
    for (; i + 16 <= n; i += 16) a0 = _mm512_fmadd_ps(_mm512_loadu_ps(r + i), _mm512_loadu_ps(x + i), a0);
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        a1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r + i), _mm512_maskz_loadu_ps(m, x + i), a1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
}

float dotF16(const uint16_t* r, const float* x, int64_t n) {
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        a0 = _mm512_fmadd_ps(loadHalf16(r + i), _mm512_loadu_ps(x + i), a0);
        a1 = _mm512_fmadd_ps(loadHalf16(r + i + 16), _mm512_loadu_ps(x + i + 16), a1);
        a2 = _mm512_fmadd_ps(loadHalf16(r + i + 32), _mm512_loadu_ps(x + i + 32), a2);
        a3 = _mm512_fmadd_ps(loadHalf16(r + i + 48), _mm512_loadu_ps(x + i + 48), a3);
    }
    for (; i + 16 <= n; i += 16) a0 = _mm512_fmadd_ps(loadHalf16(r + i), _mm512_loadu_ps(x + i), a0);
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        const __m512 h = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, r + i));
        a1 = _mm512_fmadd_ps(h, _mm512_maskz_loadu_ps(m, x + i), a1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
}

float avx512Dot(GgmlType type, const void* row, const float* x, int64_t n) {
    switch (type) {
    // Unaligned and masked loads only: tensor data may sit at any byte offset of a file.
    case GgmlType::f32: return dotF32(static_cast<const float*>(row), x, n);
    case GgmlType::f16: return dotF16(static_cast<const uint16_t*>(row), x, n);
    default: return kAvx2Kernels.dot(type, row, x, n);
    }
}

void avx512ToFloat(GgmlType type, const void* rowPtr, float* y, int64_t n) {
    if (type == GgmlType::q8_0) {
        const auto* row = static_cast<const uint8_t*>(rowPtr);
        for (int64_t b = 0; b < n / 32; ++b) {
            const uint8_t* p = row + b * 34;
            const __m512 d = _mm512_set1_ps(detail::halfAt(p));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
            const __m512 lo = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_castsi256_si128(q)));
            const __m512 hi = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_extracti128_si256(q, 1)));
            _mm512_storeu_ps(y + b * 32, _mm512_mul_ps(lo, d));
            _mm512_storeu_ps(y + b * 32 + 16, _mm512_mul_ps(hi, d));
        }
        return;
    }
    if (type != GgmlType::f16) {
        kAvx2Kernels.toFloat(type, rowPtr, y, n);
        return;
    }
    const auto* r = static_cast<const uint16_t*>(rowPtr);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, loadHalf16(r + i));
    for (; i < n; ++i) y[i] = detail::halfAt(static_cast<const uint8_t*>(rowPtr) + 2 * i);
}

void avx512AxpyHalf(float a, const uint16_t* row, float* y, int64_t n) {
    const __m512 va = _mm512_set1_ps(a);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, _mm512_fmadd_ps(va, loadHalf16(row + i), _mm512_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * _cvtsh_ss(row[i]);
}

void avx512ToHalf(const float* x, uint16_t* y, int64_t n) { kAvx2Kernels.toHalf(x, y, n); }

constexpr int kVxDeltaWide = 8;  // sixteen-column runs of the delta rule in registers
constexpr int kVxAttendColumns = 8;  // value columns of attendTiles in registers at once
#define VX_LOAD_HALF16(v, p)                   \
    do {                                       \
        const __m512 h_ = loadHalf16(p);       \
        __builtin_memcpy(&(v), &h_, 64);       \
    } while (0)
#include "runtimes/ggml/VectorOps.inc"

}  // namespace

const KernelTable kAvx512Kernels{avx512Dot, avx512ToFloat, avx512ToHalf, avx512AxpyHalf, vxGeluInPlace, vxSoftmaxInPlace, vxLayerNorm, vxAdd,
                                 vxSiluInPlace, vxGlu, vxMulAdd, vxScaleAdd, vxSiluMul,
                                 vxGeluTanhMul, vxDeltaRule, vxAttendTiles};

}  // namespace mb::ggml
