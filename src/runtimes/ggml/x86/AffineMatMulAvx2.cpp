// The 4-bit affine kernels on plain AVX2: byte products for the rows (AffineBytesAvx2.inc),
// 16-bit words for the long products (AffineWords.inc).
#include "runtimes/ggml/AffineKernelTable.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml::detail {

namespace {

#include "runtimes/ggml/x86/AffineBytesAvx2.inc"
#include "runtimes/ggml/x86/AffineKernels.inc"
#include "runtimes/ggml/x86/AffineWords.inc"

// The long products' vectors: 16 registers hold 6 rows' sums for 2 vectors of outputs, their
// codes, one broadcast input and one product.
struct AffYmmWords : AffYmm {
    static constexpr int kRows = 6, kBlocks = 2;
    static I madd(I a, I b) { return _mm256_madd_epi16(a, b); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
};

}  // namespace

const AffineKernelTable kAffineAvx2{affDotExactVec, affRowsReduced, affProductWords<AffYmmWords>,
                                   affQuantise<false, true, AffYmmWords::kRows>, affQuantise<true>, AffYmm::kLanes, AffYmmWords::kRows};

}  // namespace mb::ggml::detail
