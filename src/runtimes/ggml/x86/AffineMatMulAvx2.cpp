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
// Each 16-bit sum is at most 2 * 15 * 127, two of them still fit: one widening for both pairs.
inline __m256i dpbusd256x2(__m256i acc, __m256i a0, __m256i b0, __m256i a1, __m256i b1) {
    const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(a0, b0), _mm256_maddubs_epi16(a1, b1));
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

#include "runtimes/ggml/x86/AffineKernels.inc"

// The long products' vectors with their 16-bit sums kept over eight byte products: each is at
// most 2 * 15 * 128 (a residual level may be -128), eight of them 30720.
struct AffYmmBytes : AffYmm {
    static constexpr int kNarrowPairs = 4;
    static I sums16(I sums, I a0, I b0, I a1, I b1) {
        return _mm256_add_epi16(sums, _mm256_add_epi16(_mm256_maddubs_epi16(a0, b0), _mm256_maddubs_epi16(a1, b1)));
    }
    static I widen(I acc, I sums, int weight) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(sums, _mm256_set1_epi16(int16_t(weight))));
    }
};

}  // namespace

const AffineKernelTable kAffineAvx2{affDotExactVec, affRowsReduced, affProduct<AffYmmBytes>, affQuantise<false>, affQuantise<true>, AffYmm::kLanes};

}  // namespace mb::ggml::detail
