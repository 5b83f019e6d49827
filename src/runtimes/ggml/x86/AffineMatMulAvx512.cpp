// The 4-bit affine kernels on AVX-512 without VNNI: the long products in 16-bit words on 512-bit
// vectors (AffineWords.inc), whose 32 registers hold twice the sums of the AVX2 form; the row
// products of decoding are the AVX2 ones, bound by memory rather than by the multiplies.
// Compiled with those instructions enabled; only reached when the processor has them.
#include "runtimes/ggml/AffineKernelTable.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml::detail {

namespace {

#include "runtimes/ggml/x86/AffineBytesAvx2.inc"
#include "runtimes/ggml/x86/AffineKernels.inc"
#include "runtimes/ggml/x86/AffineWords.inc"

// 16 outputs per vector; 6 rows' sums for 4 vectors of outputs take 24 of the 32 registers.
struct AffZmmWords {
    static constexpr int kLanes = 16, kRows = 6, kBlocks = 4;
    using I = __m512i;
    using F = __m512;
    static I loadI(const void* p) { return _mm512_loadu_si512(p); }
    static I setI(int32_t v) { return _mm512_set1_epi32(v); }
    static I madd(I a, I b) { return _mm512_madd_epi16(a, b); }
    static I add(I a, I b) { return _mm512_add_epi32(a, b); }
    static F toFloat(I v) { return _mm512_cvtepi32_ps(v); }
    static F loadF(const float* p) { return _mm512_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zeroF() { return _mm512_setzero_ps(); }
    static F setF(float v) { return _mm512_set1_ps(v); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
};

}  // namespace

const AffineKernelTable kAffineAvx512{affDotExactVec, affRowsReduced, affProductWords<AffZmmWords>,
                                   affQuantise<false, true, AffZmmWords::kRows>, affQuantise<true>, AffZmmWords::kLanes, AffZmmWords::kRows};

}  // namespace mb::ggml::detail
