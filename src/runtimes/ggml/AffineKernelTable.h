#pragma once

#include "runtimes/ggml/AffineMatMul.h"

#include <cstdint>

namespace mb::ggml::detail {

// The 4-bit affine kernels of one instruction set (AffineMatMul.h). Inputs come prepared by
// the caller: for the row products split per group of 64 into their 32 even then 32 odd
// columns (the order of the low and high nibbles), with the group's input sum `sx`; for the
// reduced forms also rounded to levels -127..127, followed (w.cols bytes on, in the same
// order) by what that left in 256ths of a level, with the group's scale `dx` of the finer level.
// The most products `product` takes in one pass.
constexpr int kProductJobs = 8;

struct AffineKernelTable {
    float (*dotExact)(const uint8_t* codes, const uint8_t* scales, const uint8_t* biases, const float* xs,
                      const float* sx, int64_t groups);
    // y[r] = row r of w times the rounded input, for r in [lo, hi): the rows of a range lie one
    // after another, so the kernel streams them and asks for the next ones ahead.
    void (*rowsReduced)(const AffineMatrix& w, int64_t lo, int64_t hi, const int8_t* xq, const float* dx,
                        const float* sx, float* y);
    // c = a w^T for each of `count` (at most kProductJobs) jobs of one width, in one pass over
    // the pool, for `padded` input rows (a multiple of 4, the last ones zero) of which the
    // first `rows` are stored; q holds what `quantiseRow` wrote, 2 w.cols bytes a row: the
    // VNNI tables' levels in column order followed by the residual levels, the tables without
    // VNNI one 16-bit word a column (256 times the level plus the residual), in blocks of
    // `inputRows` rows (below). Needs each w.rows a multiple of `lanes`.
    void (*product)(ThreadPool& pool, const AffineMatMulJob* jobs, int count, const int8_t* q, const float* dx,
                    const float* sx, int64_t padded, int64_t rows);
    // One input row for `product` in its table's form (above): column order, a scale and the
    // exact sum per group. With inputRows, row r goes to the block of rows r / inputRows, which
    // starts r / inputRows * inputRows rows into q, at (r % inputRows) * 128 bytes, and each of
    // its groups of 64 words inputRows * 128 bytes after the last.
    void (*quantiseRow)(const float* x, int64_t cols, int8_t* q, float* dx, float* sx);
    // The same in the order `rowsReduced` reads: each group's even columns before its odd ones
    // (the 512-bit kernels take a pair of groups' even columns, then their odd ones).
    void (*quantiseSplit)(const float* x, int64_t cols, int8_t* q, float* dx, float* sx);
    int lanes;
    // The rows `product` reads a group of together (0: rows one after another).
    int inputRows = 0;
};

// The output panels of a pass's jobs, numbered on from one job to the next: job j's outputs in
// panels of panelOf[j] blocks of `lanes` (sized for the pool by panelUnits), the last one of a
// job with what is left.
struct ProductPanels {
    int64_t panelOf[kProductJobs];
    int64_t blocksOf[kProductJobs];
    int64_t firstPanel[kProductJobs + 1] = {0};

    ProductPanels(const AffineMatMulJob* jobs, int count, int lanes, int threads, int64_t blockStride) {
        for (int j = 0; j < count; ++j) {
            blocksOf[j] = jobs[j].w->rows / lanes;
            panelOf[j] = panelUnits(blocksOf[j], threads, blockStride);
            firstPanel[j + 1] = firstPanel[j] + (blocksOf[j] + panelOf[j] - 1) / panelOf[j];
        }
    }

    // Panel p's job, the first of its blocks and how many it has.
    struct Panel {
        int job;
        int64_t block, blocks;
    };
    Panel panel(int64_t p) const {
        int j = 0;
        while (p >= firstPanel[j + 1]) ++j;
        const int64_t block = (p - firstPanel[j]) * panelOf[j];
        return {j, block, blocksOf[j] - block < panelOf[j] ? blocksOf[j] - block : panelOf[j]};
    }
};

// In x86/, compiled only there.
extern const AffineKernelTable kAffineZmmVnni;
extern const AffineKernelTable kAffineYmmVnni;
extern const AffineKernelTable kAffineAvx512;
extern const AffineKernelTable kAffineAvx2;

}  // namespace mb::ggml::detail
