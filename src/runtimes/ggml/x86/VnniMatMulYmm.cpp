// The 8-bit product on AVX-VNNI (the 256-bit form many processors without AVX-512 have),
// 8 outputs per vector. Compiled with those instructions enabled; only reached when the
// CPU plan takes it.
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/VnniMatMul.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

struct Ymm {
    static constexpr int kLanes = 8;
    using I = __m256i;
    using F = __m256;
    static I loadI(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void storeI(void* p, I v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static F loadF(const float* p) { return _mm256_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F zeroF() { return _mm256_setzero_ps(); }
    static I setI(int32_t v) { return _mm256_set1_epi32(v); }
    static F setF(float v) { return _mm256_set1_ps(v); }
    static I dpbusd(I acc, I a, I b) { return _mm256_dpbusd_avx_epi32(acc, a, b); }
    static F toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static I laneOffsets(int64_t stride) {
        return _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int32_t(stride)));
    }
    static I gatherI(const uint8_t* base, I index) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 1);
    }

    // Levels -127..127 stored plus 128 (the instruction takes unsigned bytes on this side).
    static float quantiseBlock(const float* x, uint8_t* q) {
        const __m256 sign = _mm256_set1_ps(-0.0f);
        __m256 v[4], m = _mm256_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm256_loadu_ps(x + 8 * i);
            m = _mm256_max_ps(m, _mm256_andnot_ps(sign, v[i]));
        }
        __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        h = _mm_max_ps(h, _mm_movehl_ps(h, h));
        h = _mm_max_ss(h, _mm_movehdup_ps(h));
        const float amax = _mm_cvtss_f32(h);
        const __m256 inv = _mm256_set1_ps(amax > 0.0f ? 127.0f / amax : 0.0f);
        const __m256i offset = _mm256_set1_epi32(128);
        __m256i i[4];
        for (int k = 0; k < 4; ++k) i[k] = _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(v[k], inv)), offset);
        // Packing works within 128-bit halves; the permute puts the four-value runs back in order.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(i[0], i[1]), _mm256_packus_epi32(i[2], i[3]));
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), ordered);
        return amax / 127.0f;
    }
};

#include "runtimes/ggml/x86/VnniMatMul.inc"

}  // namespace

namespace detail {
bool vnniProductYmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc) {
    return vnniProduct<Ymm>(pool, w, bias, a, rows, lda, c, ldc);
}
}  // namespace detail

}  // namespace mb::ggml
