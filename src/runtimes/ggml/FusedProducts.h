#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// What a product does with its results c = a w^T (+ bias) as each tile of them is done, so
// that the step after it needs no pass (and no hand-over to the pool) of its own: store them,
// add them to what c holds (a residual connection), or store their exact (erf) GELU.
enum class ProductEpilogue { store, accumulate, gelu };

// vnniMatMul (VnniMatMul.h) with the epilogue; false, touching nothing, where it would be.
bool vnniMatMulFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                     int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue);

}  // namespace mb::ggml
