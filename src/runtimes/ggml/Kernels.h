#pragma once

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/GgmlType.h"

#include <cstdint>
#include <string>

namespace mb::ggml {

// The row-kernel level of this process's CPU plan (CpuPlan.h).
CpuLevel activeCpuLevel();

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
};

const KernelTable& kernels();
const KernelTable& kernelsFor(CpuLevel level);

extern const KernelTable kGenericKernels;
#if defined(__x86_64__)
extern const KernelTable kAvx2Kernels;
extern const KernelTable kAvx512Kernels;
#endif

}  // namespace mb::ggml
