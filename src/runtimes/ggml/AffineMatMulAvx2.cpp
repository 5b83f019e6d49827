// The 4-bit affine kernels on plain AVX2: the byte products go through the 16-bit
// multiply-add pair (codes below 16 times levels below 128 cannot saturate it).
#include "runtimes/ggml/AffineKernelTable.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml::detail {

namespace {

inline __m256i dpbusd256(__m256i acc, __m256i a, __m256i b) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(a, b), _mm256_set1_epi16(1)));
}

struct Ymm {
    static constexpr int kLanes = 8;
    using I = __m256i;
    using F = __m256;
    static I loadI(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static F loadF(const float* p) { return _mm256_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F zeroF() { return _mm256_setzero_ps(); }
    static I setI(int32_t v) { return _mm256_set1_epi32(v); }
    static F setF(float v) { return _mm256_set1_ps(v); }
    static I dpbusd(I acc, I a, I b) { return dpbusd256(acc, a, b); }
    static F toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static void storeI(void* p, I v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static I laneOffsets(int64_t stride) {
        return _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int32_t(stride)));
    }
    static I gatherI(const uint8_t* base, I index) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 1);
    }
};

#include "runtimes/ggml/AffineKernels.inc"

}  // namespace

const AffineKernelTable kAffineAvx2{affDotExactVec, affDotReduced, affProduct<Ymm>, affQuantiseRow, Ymm::kLanes};

}  // namespace mb::ggml::detail
