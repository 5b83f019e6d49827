#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// Matrix products of q8_0 weights in 8-bit integers with the VNNI dot-product instruction
// (AVX-512 VNNI, else the 256-bit AVX-VNNI): the inputs are quantised in blocks of 32 like the weights (one float scale
// per block, levels -127..127), q8_0 weights are used exactly as stored and f16 weights are
// rounded to q8_0 blocks panel by panel within the product (the file keeps its halves),
// the block sums are exact integers and are scaled and added in float.
//
// True when the CPU plan (CpuPlan.h) has an 8-bit product path.
bool vnniAvailable();

// c[m][n] = sum_k a[m][k] * w[n][k] (+ bias[n]), the contract of matMul. Returns false,
// touching nothing, when the instructions are missing or the weights are not q8_0 or f16
// with a multiple of 16 outputs; the caller then takes its own path.
bool vnniMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc);

}  // namespace mb::ggml
