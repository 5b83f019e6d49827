#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>

namespace mb::ggml {

// What a product does with its results c = a w^T (+ bias) as each tile of them is done, so
// that the step after it needs no pass (and no hand-over to the pool) of its own: store them,
// add them to what c holds (a residual connection), or store their exact (erf) GELU.
enum class ProductEpilogue { store, accumulate, gelu };

// How a product hands its work to the pool: one panel of outputs a thread, each packing its
// weights and running every input row past them; or the same panels shared
// (ThreadPool::parallelForPanels), a thread that has run out of panels taking blocks of rows
// from the others', so that one the system preempted holds up a block of rows rather than its
// panel of every row (products of many rows on a busy machine). The results are the same
// either way, bit for bit, at any thread count.
enum class ProductSplit { panelPerThread, sharedPanels };

// vnniMatMul (VnniMatMul.h) with the epilogue; false, touching nothing, where it would be.
bool vnniMatMulFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                     int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue,
                     ProductSplit split = ProductSplit::panelPerThread);

}  // namespace mb::ggml
