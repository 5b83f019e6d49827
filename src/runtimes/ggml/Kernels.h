#pragma once

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/GgmlType.h"

#include <cstdint>
#include <string>

namespace mb::ggml {

// The row-kernel level of this process's CPU plan (CpuPlan.h).
CpuLevel activeCpuLevel();

// One gated delta-rule recurrence (a linear-attention head) over `tokens` steps, on a block of
// `cols` of the head's value columns: per step t, m = S^T k, u = beta (v - alpha m),
// S = alpha S + k u^T, o = S^T q. The columns are independent, so blocks of one head may run
// on different threads.
struct DeltaRuleBlock {
    float* state;             // keyDim rows of cols values, row stride stateStride
    int64_t stateStride, keyDim, cols, tokens;
    const float* q;           // keyDim values per step (k likewise; v cols values), stride inputStride
    const float* k;
    const float* v;
    int64_t inputStride;
    float* o;                 // cols values per step, stride outputStride
    int64_t outputStride;
    const float* alpha;       // one value per step, stride gateStride (beta likewise)
    const float* beta;
    int64_t gateStride;
};

// The row kernels of one instruction-set level. Rows are stored rows of the given
// type (n values, a whole number of blocks) at any byte address; x and y are plain floats.
struct KernelTable {
    // Sum over i of row[i] * x[i].
    float (*dot)(GgmlType type, const void* row, const float* x, int64_t n);
    // y[i] = row[i].
    void (*toFloat)(GgmlType type, const void* row, float* y, int64_t n);
    // y[i] = half(x[i]), rounded to nearest even.
    void (*toHalf)(const float* x, uint16_t* y, int64_t n);
    // y[i] += a * row[i] for a half-precision row.
    void (*axpyHalf)(float a, const uint16_t* row, float* y, int64_t n);
    // x[i] = gelu(x[i]) (the erf form).
    void (*gelu)(float* x, int64_t n);
    // x = softmax(x).
    void (*softmax)(float* x, int64_t n);
    // y = (x - mean) / sqrt(var + eps) * w + b.
    void (*layerNorm)(const float* x, const float* w, const float* b, float* y, int64_t n, float eps);
    // y[i] += x[i].
    void (*add)(float* y, const float* x, int64_t n);
    // x[i] = x[i] * sigmoid(x[i]).
    void (*silu)(float* x, int64_t n);
    // y[i] = value[i] * sigmoid(gate[i]).
    void (*glu)(const float* value, const float* gate, float* y, int64_t n);
    // y[i] += w[i] * x[i]; y does not overlap w or x.
    void (*mulAdd)(float* y, const float* w, const float* x, int64_t n);
    // y[i] += a * x[i]; y does not overlap x.
    void (*scaleAdd)(float* y, const float* x, float a, int64_t n);
    // y[i] = x[i] * silu(gate[i]); y may be x or gate.
    void (*siluMul)(const float* gate, const float* x, float* y, int64_t n);
    // y[i] = x[i] * gelu(gate[i]) in the tanh form; y may be x or gate.
    void (*geluTanhMul)(const float* gate, const float* x, float* y, int64_t n);
    void (*deltaRule)(const DeltaRuleBlock& block);
    // One query's attention over `len` positions of f16 or f32 keys and values laid out for
    // reading in order (attendKeyAt, attendValueAt): `stride` positions a column, a multiple of
    // 64; keys and values finite and readable to len rounded up to 64. w[p] = exp(scale q.k_p -
    // top) for p < len, zero to len rounded up to 16, out[c] = sum_p w[p] v_c[p] (not divided by
    // the weights' sum); stores the largest scaled score in *top and returns the sum of w. w holds
    // len rounded up to 64 floats.
    float (*attendTiles)(GgmlType type, const float* q, const void* keys, const void* values, int64_t stride,
                         int64_t dim, int64_t len, float scale, float* w, float* out, float* top);
};

// attendTiles' layouts of one block of `stride` positions and `dim` columns. Keys: groups of
// 64 positions, in each the columns in turn, 64 values each. Values: runs of kAttendRun
// columns (the last may be narrower), in each tiles of 16 positions, in each the run's columns
// in turn, 16 values each.
constexpr int64_t kAttendRun = 8;
constexpr int64_t attendKeyAt(int64_t column, int64_t position, int64_t dim) {
    return position / 64 * 64 * dim + column * 64 + position % 64;
}
constexpr int64_t attendValueAt(int64_t column, int64_t position, int64_t dim, int64_t stride) {
    const int64_t run = column / kAttendRun * kAttendRun;
    const int64_t width = dim - run < kAttendRun ? dim - run : kAttendRun;
    return run * stride + position / 16 * 16 * width + (column - run) * 16 + position % 16;
}

const KernelTable& kernels();
const KernelTable& kernelsFor(CpuLevel level);

extern const KernelTable kGenericKernels;
#if defined(__x86_64__)
extern const KernelTable kAvx2Kernels;
extern const KernelTable kAvx512Kernels;
#endif

}  // namespace mb::ggml
