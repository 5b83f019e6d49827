#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// Matrix products on the processor's tile unit (Intel AMX): inputs and weights in
// bfloat16, sums in float. Several times the throughput of float vector code on the
// long products of an encoder; the rounding to bfloat16 costs about three decimal
// digits per factor.
//
// True when the CPU plan (CpuPlan.h) uses the tiles: the processor has the unit, Linux lets
// this process use it, and MB_GGML_CPU does not ask for a lower path.
bool tilesAvailable();

// c[m][n] = sum_k a[m][k] * w[n][k] (+ bias[n]), the contract of matMul. Returns false,
// touching nothing, when the unit is missing or the shape does not suit it (outputs not
// a multiple of 16, inputs not a multiple of 32); the caller then takes its own path.
bool tileMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc);

}  // namespace mb::ggml
