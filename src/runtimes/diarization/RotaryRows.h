#pragma once

#include "runtimes/ggml/CpuPlan.h"

#include <cstdint>

namespace mb {

// Rotate-half rotary positions on one row of `heads` heads of headDim values: pairs i and
// i + headDim / 2 of each head turned by the position's angles (cos, sin: headDim / 2 values),
// then scaled. Every level's kernel rounds each product, sum and scaling on its own, as the
// plain loop does, so all of them give the same bits.
using RotaryRowKernel = void (*)(float* row, const float* cos, const float* sin, int64_t heads, int64_t headDim,
                                 float scale);

// The kernel of a row-kernel level for heads of headDim values: AVX-512's where its vectors fit
// a half head, else the plain loop (which the compiler vectorises for the build's processor).
RotaryRowKernel rotaryRowKernel(ggml::CpuLevel level, int64_t headDim);

}  // namespace mb
