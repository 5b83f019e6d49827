#pragma once

#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// Unmasked multi-head attention in float: for every head h and row i,
// out[i][h*headDim ...] = sum_j softmax_j(q_i . k_j) v_j over the `rows` rows, the rows of q,
// k, v and out each `ld*` floats apart with head h at column h * headDim (the scale of the
// scores is the caller's, already in q). Work is split by head and block of query rows; with
// AVX-512 and headDim a multiple of 16 the blocks run in our own kernels (keys kept in
// registers 16 at a time), else through OpenBLAS.
void attention(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v, int64_t ldv,
               float* out, int64_t ldo, int64_t rows, int heads, int headDim);

// attention() with the inputs of its two products (queries and keys, weights and values)
// rounded to bfloat16, where the processor has the AVX-512 bfloat16 dot product and the CPU plan
// takes bfloat16 products: about twice the products' speed, the scores, softmax and sums still in
// float. Elsewhere it is attention().
void attentionBf16(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                   int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);

namespace detail {
// The AVX-512 blocks of attention() (x86 only); false when the shape does not suit them.
bool attentionAvx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                     int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);
// The same blocks in bfloat16 (attentionBf16); the caller has checked the processor.
bool attentionAvx512Bf16(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                         int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);
}  // namespace detail

}  // namespace mb::ggml
