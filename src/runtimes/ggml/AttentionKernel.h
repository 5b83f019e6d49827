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

// attentionBf16() in two steps, for a caller that runs them among passes of its own (the
// diarizer's blocks, whose threads would otherwise meet twice more a layer): the keys and
// values laid out in bfloat16 a range of rows at a time, by any threads, into `kv`
// (bf16KeyValueWords words, 64-byte aligned); then, once every row is laid out, the outputs of
// any range of query rows over all of them. Each row's results are those attentionBf16() gives.
// Only where attentionBf16Steps(headDim) holds (the processor and plan that attentionBf16 takes
// its bfloat16 blocks for); the rows of q, k, v and out as attention()'s.
bool attentionBf16Steps(int headDim);
int64_t bf16KeyValueWords(int64_t rows, int heads, int headDim);
// Key and value rows [r0, r1) of `rows` (r0 even; r1 even or `rows`).
void layBf16KeyValues(const float* k, int64_t ldk, const float* v, int64_t ldv, int64_t rows, int heads, int headDim,
                      int64_t r0, int64_t r1, uint32_t* kv);
// Query rows [i0, i1), every head.
void attendBf16Rows(const float* q, int64_t ldq, const uint32_t* kv, int64_t rows, int heads, int headDim, int64_t i0,
                    int64_t i1, float* out, int64_t ldo);

namespace detail {
// The AVX-512 blocks of attention() (x86 only); false when the shape does not suit them.
bool attentionAvx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                     int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);
// The AVX-512 BF16 blocks of attentionBf16() (x86 only; the caller has checked the processor);
// false, touching nothing, when the shape does not suit them.
bool attentionBf16Avx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                         int64_t ldv, float* out, int64_t ldo, int64_t rows, int heads, int headDim);
// Whether its blocks take heads of headDim (the steps of attentionBf16Steps are defined beside them).
bool bf16KeyValueShape(int headDim);
}  // namespace detail

}  // namespace mb::ggml
