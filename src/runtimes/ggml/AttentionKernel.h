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

// attention() with both products in bfloat16 on AVX-512 BF16: queries, keys, the softmax
// weights and the values rounded to bfloat16 (nearest even), the exponential, sums and the
// division by the weights' sum in float; about twice attention()'s speed. Used where the
// processor has those instructions, the CPU plan takes bfloat16 products (dot products or
// tiles) and headDim is a multiple of 32; elsewhere it is attention().
void attentionBf16(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                   int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);

namespace detail {
// The AVX-512 blocks of attention() (x86 only); false when the shape does not suit them.
bool attentionAvx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                     int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);
// The AVX-512 BF16 blocks of attentionBf16() (x86 only; the caller has checked the processor);
// false, touching nothing, when the shape does not suit them.
bool attentionBf16Avx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                         int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);
}  // namespace detail

}  // namespace mb::ggml
