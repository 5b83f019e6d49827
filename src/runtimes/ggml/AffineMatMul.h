#pragma once

#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mb::ggml {

// A matrix in the 4-bit affine form MLX stores its quantised linear maps in: row r holds
// cols / 2 bytes of codes (column 2i in the low nibble of byte i, 2i + 1 in the high one)
// and, per group of 64 columns, a bfloat16 scale and bias, w = scale * code + bias.
// Every pointer may be unaligned (the data lie where the file put them).
struct AffineMatrix {
    static constexpr int64_t kGroup = 64;
    const uint8_t* codes = nullptr;
    const uint8_t* scales = nullptr;  // rows x groups() bfloat16
    const uint8_t* biases = nullptr;  // the same
    int64_t rows = 0;
    int64_t cols = 0;

    int64_t groups() const { return cols / kGroup; }
    int64_t bytes() const { return rows * (cols / 2 + 4 * groups()); }
};

// One row in floats (an embedding lookup).
void affineRow(const AffineMatrix& w, int64_t row, float* out);

// c[m][n] = sum_k a[m][k] * w[n][k] for m in [0, rows); a and c row-major with leading
// dimensions lda and ldc. `exact` multiplies the weights with float inputs; `reduced`
// rounds the inputs to 8 bits per group of 64 and what that leaves to 8 bits more (16 bits; a
// scale per group, the bias terms take the exact input sums) and sums their byte products in
// integers: with the CPU plan's VNNI products where it has
// them, else 16-bit multiply-adds on the plan's vector level (so MB_GGML_CPU=avx2 gives the form
// an AVX2 processor runs, avx512 the one of AVX-512 without VNNI, avxvnni the 256-bit VNNI one);
// MB_GGML_CPU=generic leaves the exact form.
//
// `prepare`, when given, writes the input rows [begin, end) first (a norm, an activation): it
// runs in the pass over the pool that rounds those rows, while they are in the cache, instead
// of in a pass of its own, and before any product on every path.
using AffineRowPrepare = std::function<void(int64_t begin, int64_t end)>;
void affineMatMul(ThreadPool& pool, const AffineMatrix& w, const float* a, int64_t rows, int64_t lda, float* c,
                  int64_t ldc, MatMulPrecision precision, const AffineRowPrepare& prepare = {});

// Several products of one input, c = a w^T for each job, the input rounded once for all
// of them (the same results as one affineMatMul each).
struct AffineMatMulJob {
    const AffineMatrix* w;
    float* c;
    int64_t ldc;
};
void affineMatMulShared(ThreadPool& pool, const AffineMatMulJob* jobs, int count, const float* a, int64_t rows,
                        int64_t lda, MatMulPrecision precision, const AffineRowPrepare& prepare = {});

// Several independent single-row products, y = w x, in one pass over the pool.
struct AffineMatVecJob {
    const AffineMatrix* w;
    const float* x;
    float* y;
};
void affineMatVecBatch(ThreadPool& pool, const AffineMatVecJob* jobs, int count, MatMulPrecision precision);

// Single-row products whose output rows fall into `groups` groups: the rows [begin, end) of
// job `job` belong to group `group` (every row a group needs listed once, the groups' ranges
// in the order they should be worked on). The thread that finishes the last rows of a group
// calls done(group, thread) at once, while the others go on with the rest, so that a step
// that needs only one group's results runs without a pass over the pool of its own.
struct AffineRowRange {
    int job;
    int group;
    int64_t begin, end;
};
void affineMatVecGrouped(ThreadPool& pool, const AffineMatVecJob* jobs, int count, const AffineRowRange* ranges,
                         int rangeCount, int groups, const std::function<void(int group, int thread)>& done,
                         MatMulPrecision precision);

// The instruction set the reduced products use ("zmm-vnni", "ymm-vnni", "avx512", "avx2", "generic").
std::string affineProductPath();

}  // namespace mb::ggml
