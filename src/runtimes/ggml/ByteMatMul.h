#pragma once

#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// Products of q8_0 weights in 8-bit integers on AVX2 alone, for processors without VNNI (and
// MB_GGML_CPU=avx2 or avx512 here): the form of VnniMatMul.h with the inputs rounded to
// levels -63..63 per block of 32, so about twice the input rounding of the VNNI form. It is
// not part of matMul's `reduced` path: a caller whose results bear that rounding asks for it.
//
// c[m][n] = sum_k a[m][k] * w[n][k] (+ bias[n]), the contract of matMul, then the epilogue
// (FusedProducts.h). Returns false,
// touching nothing, where the CPU plan has no AVX2 kernels or the weights are not q8_0 with
// a multiple of 8 outputs.
bool byteMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc, ProductEpilogue epilogue = ProductEpilogue::store,
                ProductSplit split = ProductSplit::panelPerThread);

}  // namespace mb::ggml
