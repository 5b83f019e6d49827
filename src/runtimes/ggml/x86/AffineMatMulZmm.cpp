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

}  // namespace

const AffineKernelTable kAffineZmmVnni{affDotExactVec, affDotReduced, affProduct<Zmm>, affQuantiseRow, Zmm::kLanes};

}  // namespace mb::ggml::detail
