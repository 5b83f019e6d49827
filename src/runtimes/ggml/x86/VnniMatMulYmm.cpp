// The 8-bit product on AVX-VNNI (the 256-bit form many processors without AVX-512 have),
// 8 outputs per vector. Compiled with those instructions enabled; only reached when the
// CPU plan takes it.
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/VnniMatMul.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

#include "runtimes/ggml/x86/Ymm256.inc"

struct Ymm : Ymm256<127> {
    static constexpr int kOffset = 128;
    static constexpr int kTile = 2;
    static I dpbusd(I acc, I a, I b) { return _mm256_dpbusd_avx_epi32(acc, a, b); }
};

#include "runtimes/ggml/x86/VnniMatMul.inc"

}  // namespace

namespace detail {
bool vnniProductYmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc) {
    return vnniProduct<Ymm>(pool, w, bias, a, rows, lda, c, ldc);
}
bool vnniProductYmmFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                         int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split) {
    return vnniProduct<Ymm>(pool, w, bias, a, rows, lda, c, ldc, epilogue, split);
}
bool vnniProductYmmBytes(ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in, int64_t rows,
                         float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split, const ByteRows* geluOut) {
    return vnniProduct<Ymm>(pool, w, bias, nullptr, rows, 0, c, ldc, epilogue, split, &in, geluOut);
}
extern const FusedRowKernels ymmRowKernels = rowKernels<Ymm>();
}  // namespace detail

}  // namespace mb::ggml
