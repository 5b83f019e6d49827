// The 8-bit product on AVX-512 VNNI, 16 outputs per vector. Compiled with those
// instructions enabled; only reached when the CPU plan takes it.
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/VnniMatMul.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

struct Zmm {
    static constexpr int kLanes = 16;
    using I = __m512i;
    static constexpr int kOffset = 128;
    static constexpr int kTile = 2;
    using F = __m512;
    static I loadI(const void* p) { return _mm512_loadu_si512(p); }
    static void storeI(void* p, I v) { _mm512_storeu_si512(p, v); }
    static F loadF(const float* p) { return _mm512_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zeroF() { return _mm512_setzero_ps(); }
    static I setI(int32_t v) { return _mm512_set1_epi32(v); }
    static F setF(float v) { return _mm512_set1_ps(v); }
    static I dpbusd(I acc, I a, I b) { return _mm512_dpbusd_epi32(acc, a, b); }
    static F toFloat(I v) { return _mm512_cvtepi32_ps(v); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static I laneOffsets(int64_t stride) {
        return _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                  _mm512_set1_epi32(int32_t(stride)));
    }
    static I gatherI(const uint8_t* base, I index) { return _mm512_i32gather_epi32(index, base, 1); }

    // The 32 levels of one block of 16 rows `rowBytes` apart as eight vectors, vector q
    // holding bytes 4q..4q+3 of row l in lane l: what eight gathers give, by shuffles, which
    // run several times faster than gathers on some processors. Each 256-bit half transposes
    // 8 x 8 values of 32 bits, rows 0-7 in the low halves and rows 8-15 in the high ones.
    static void blockQuads(const uint8_t* levels, int64_t rowBytes, I* out) {
        I z[8], t[8], u[8];
        for (int i = 0; i < 8; ++i) {
            const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + i * rowBytes));
            const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + (i + 8) * rowBytes));
            z[i] = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
        }
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_unpacklo_epi32(z[i], z[i + 1]);
            t[i + 1] = _mm512_unpackhi_epi32(z[i], z[i + 1]);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        // u[m] holds groups m and m + 4 of rows 0-3 and 8-11, u[m + 4] of rows 4-7 and 12-15.
        for (int m = 0; m < 4; ++m) {
            const I a = _mm512_shuffle_i32x4(u[m], u[m + 4], _MM_SHUFFLE(2, 0, 2, 0));
            const I b = _mm512_shuffle_i32x4(u[m], u[m + 4], _MM_SHUFFLE(3, 1, 3, 1));
            out[m] = _mm512_shuffle_i32x4(a, a, _MM_SHUFFLE(3, 1, 2, 0));
            out[m + 4] = _mm512_shuffle_i32x4(b, b, _MM_SHUFFLE(3, 1, 2, 0));
        }
    }

    // Levels -127..127 stored plus 128 (the instruction takes unsigned bytes on this side).
    static float quantiseBlock(const float* x, uint8_t* q) {
        const __m512 v0 = _mm512_loadu_ps(x), v1 = _mm512_loadu_ps(x + 16);
        const float amax = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(v0), _mm512_abs_ps(v1)));
        const __m512 inv = _mm512_set1_ps(amax > 0.0f ? 127.0f / amax : 0.0f);
        const __m512i offset = _mm512_set1_epi32(128);
        const __m512i i0 = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(v0, inv)), offset);
        const __m512i i1 = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(v1, inv)), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm512_cvtepi32_epi8(i0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), _mm512_cvtepi32_epi8(i1));
        return amax / 127.0f;
    }
};

#include "runtimes/ggml/x86/VnniMatMul.inc"

}  // namespace

namespace detail {
bool vnniProductZmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc) {
    return vnniProduct<Zmm>(pool, w, bias, a, rows, lda, c, ldc);
}
bool vnniProductZmmFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                         int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split) {
    return vnniProduct<Zmm>(pool, w, bias, a, rows, lda, c, ldc, epilogue, split);
}
bool vnniProductZmmBytes(ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in, int64_t rows,
                         float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split, const ByteRows* geluOut) {
    return vnniProduct<Zmm>(pool, w, bias, nullptr, rows, 0, c, ldc, epilogue, split, &in, geluOut);
}
extern const FusedRowKernels zmmRowKernels = rowKernels<Zmm>();
}  // namespace detail

}  // namespace mb::ggml
