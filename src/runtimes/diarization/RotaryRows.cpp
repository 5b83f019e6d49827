#include "runtimes/diarization/RotaryRows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mb {

namespace {

void rotaryRowPlain(float* row, const float* c, const float* s, int64_t heads, int64_t hd, float scale) {
#if defined(__clang__)
    // No product fused into the sums where the build targets a processor with FMA either.
#pragma clang fp contract(off)
#endif
    const int64_t half = hd / 2;
    for (int64_t h = 0; h < heads; ++h) {
        float* v = row + h * hd;
        for (int64_t i = 0; i < half; ++i) {
            const float a = v[i], b = v[i + half];
            v[i] = (a * c[i] - b * s[i]) * scale;
            v[i + half] = (b * c[i] + a * s[i]) * scale;
        }
    }
}

#if defined(__x86_64__)
// The plain loop a vector at a time: products, sums and the scaling each rounded on their own
// (the intrinsics, not a fused multiply-add), so the bits are the plain loop's.
__attribute__((target("avx512f"))) void rotaryRowAvx512(float* row, const float* c, const float* s, int64_t heads,
                                                       int64_t hd, float scale) {
    const int64_t half = hd / 2;
    const __m512 m = _mm512_set1_ps(scale);
    for (int64_t h = 0; h < heads; ++h) {
        float* v = row + h * hd;
        for (int64_t i = 0; i < half; i += 16) {
            const __m512 a = _mm512_loadu_ps(v + i), b = _mm512_loadu_ps(v + i + half);
            const __m512 ci = _mm512_loadu_ps(c + i), si = _mm512_loadu_ps(s + i);
            const __m512 lo = _mm512_sub_ps(_mm512_mul_ps(a, ci), _mm512_mul_ps(b, si));
            const __m512 hi = _mm512_add_ps(_mm512_mul_ps(b, ci), _mm512_mul_ps(a, si));
            _mm512_storeu_ps(v + i, _mm512_mul_ps(lo, m));
            _mm512_storeu_ps(v + i + half, _mm512_mul_ps(hi, m));
        }
    }
}
#endif

}  // namespace

RotaryRowKernel rotaryRowKernel(ggml::CpuLevel level, int64_t headDim) {
#if defined(__x86_64__)
    const int64_t half = headDim / 2;
    switch (level) {
    case ggml::CpuLevel::avx512:
        if (half % 16 == 0) return rotaryRowAvx512;
        break;
    case ggml::CpuLevel::avx2:
    case ggml::CpuLevel::generic: break;
    }
#endif
    (void)level;
    (void)headDim;
    return rotaryRowPlain;
}

}  // namespace mb
