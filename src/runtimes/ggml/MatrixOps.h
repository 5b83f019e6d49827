#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mb::ggml {

// How a long product may round: `exact` keeps float inputs; `reduced` lets it round them
// where that is much faster: bfloat16 on the tile unit (TileMatMul.h), else 8-bit blocks
// for q8_0 and f16 weights with VNNI (VnniMatMul.h), else exact; `bfloat16` rounds to
// bfloat16 only, on the tile unit, else with the AVX-512 BF16 products (Bf16MatMul.h), else
// exact (for callers whose results 8-bit inputs move too far).
enum class MatMulPrecision { exact, reduced, bfloat16 };

// Weights of one linear map: rows() outputs of ne[0] inputs each, as stored.
// c[m][n] = sum_k a[m][k] * w[n][k] (+ bias[n]) for m in [0, rows); a and c are row-major
// with leading dimensions lda and ldc. Large products go to OpenBLAS on f32 copies of the
// weights, a panel of output rows at a time in buffers the threads keep (never a whole-model
// copy), split by the shape alone so that the results are the same at any thread count,
// unless `precision` allows a faster path. One row goes through the row kernels in place.
void matMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
            float* c, int64_t ldc, MatMulPrecision precision = MatMulPrecision::exact);

// The order in which a product's rows are handed out: a caller that reads more weights
// between two passes over one matrix than the last-level cache holds finds the end of the
// last pass still cached if the next pass starts there. Each output is the same either way.
enum class RowOrder { forward, backward };

// y[n] = sum_k w[n][k] * x[k] (+ bias[n]), rows split across the pool.
void matVec(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* x, float* y,
            RowOrder order = RowOrder::forward);

// Several independent products of that kind in one pass over the pool (one
// hand-over instead of one per product).
struct MatVecJob {
    const GgmlTensor* w;
    const float* bias;
    const float* x;
    float* y;
};
void matVecBatch(ThreadPool& pool, const MatVecJob* jobs, int count, RowOrder order = RowOrder::forward);

// matVecBatch's parts, for callers that run a chain of products in one job of the pool: the
// rows a chunk holds on `threads` threads, and rows [begin, end) of the jobs' outputs in turn
// (on the calling thread).
int64_t matVecGrain(const MatVecJob* jobs, int count, int threads);
void matVecRows(const MatVecJob* jobs, int count, int64_t begin, int64_t end);

// Outputs per panel for the fast products, in whole units of `unitBytes` packed bytes: an
// even number near units / threads, but at most about half a megabyte (at least two), so
// that a panel and the inputs passing it share a core's second-level cache; there are
// more panels than threads then.
int64_t panelUnits(int64_t units, int64_t threads, int64_t unitBytes);

// A buffer of at least `bytes` bytes, 64-byte aligned, kept per thread and slot (0-3) between
// calls; asking again for the same slot may move it. The instruction-set files take their
// scratch memory from here so that they instantiate no library template: the linker keeps
// one copy of each, and one built for a wider processor could then serve every caller.
void* threadScratch(int slot, size_t bytes);

// Our pool owns the parallelism: OpenBLAS runs single-threaded inside each task
// and its own threads are ended. Called by every product; call it early to free the
// cores at once.
void useSingleThreadedBlas();

// Plain f32 product through OpenBLAS on the calling thread:
// c (m x n, ldc) = alpha * a (m x k, lda) * op(b) + beta * c, op(b) = b (k x n) or b^T (n x k).
void sgemm(bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
           const float* b, int64_t ldb, float beta, float* c, int64_t ldc);

}  // namespace mb::ggml
