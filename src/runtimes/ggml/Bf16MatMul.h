#pragma once

#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// Matrix products in bfloat16 on vector units with the AVX-512 BF16 dot-product instruction,
// for processors without the tile unit: inputs and weights are rounded to bfloat16 (nearest
// even), as the tiles round them, and each pair of products is summed in float. About twice
// the float products' throughput.
//
// True when the CPU plan (CpuPlan.h) has these products.
bool bf16DotAvailable();

// c[m][n] = sum_k a[m][k] * w[n][k] (+ bias[n]), the contract of matMul. Returns false,
// touching nothing, when the instructions are missing or the shape does not suit them
// (outputs not a multiple of 16, inputs not a multiple of 32); the caller then takes its own
// path. Weights of any type are decoded and rounded panel by panel within the product.
bool bf16MatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc);

// An output of bf16Products: its weights, bias and destination, and what is done with its
// sums (ProductEpilogue, shared with the 8-bit products).
struct ProductOutput {
    const GgmlTensor* w;
    const float* bias;
    float* c;
    int64_t ldc;
    ProductEpilogue then = ProductEpilogue::store;
};

// Several products of the same inputs in one pass over the pool: the inputs are rounded once
// and the panels of every output share the threads. Returns false, touching nothing, unless
// every output suits bf16MatMul.
bool bf16Products(ThreadPool& pool, const float* a, int64_t rows, int64_t lda, const ProductOutput* outputs,
                  int count);

}  // namespace mb::ggml
