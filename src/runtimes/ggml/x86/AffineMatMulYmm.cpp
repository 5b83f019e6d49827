// The 4-bit affine kernels on AVX-VNNI (256-bit VNNI without AVX-512). Compiled with those instructions enabled; only reached when the processor has them.
#include "runtimes/ggml/AffineKernelTable.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml::detail {

namespace {

inline __m256i dpbusd256(__m256i acc, __m256i a, __m256i b) { return _mm256_dpbusd_avx_epi32(acc, a, b); }
inline __m256i dpbusd256x2(__m256i acc, __m256i a0, __m256i b0, __m256i a1, __m256i b1) {
    return dpbusd256(dpbusd256(acc, a0, b0), a1, b1);
}

#include "runtimes/ggml/x86/AffineKernels.inc"

}  // namespace

const AffineKernelTable kAffineYmmVnni{affDotExactVec, affRowsReduced, affProduct<AffYmm>, affQuantise<false>, affQuantise<true>, AffYmm::kLanes};

}  // namespace mb::ggml::detail
