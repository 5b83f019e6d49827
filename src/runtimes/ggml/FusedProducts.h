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

// The two forms of the fused products: vnniMatMulFused's and byteMatMul's (ByteMatMul.h),
// whose 8-bit inputs differ in their levels.
enum class FusedForm { vnni, bytes };

// Rows in a form's 8-bit input (per block of 32 values one float scale and 32 levels, offset
// to unsigned bytes), of k values each (k a multiple of 32): row r's block b at
// levels + r * k + b * 32, its scale at scales + r * (k / 32) + b. A pass that has the rows at
// hand (a LayerNorm's, the product before) writes them, so that the product after it reads
// them without a pass of its own over its input.
struct ByteRows {
    uint8_t* levels = nullptr;
    float* scales = nullptr;
};

// The form's rounding of one row of k values into its levels and scales: what the product
// does to float inputs. Null where the form is not available.
using RowQuantiser = void (*)(const float* x, int64_t k, uint8_t* levels, float* scales);
RowQuantiser rowQuantiser(FusedForm form);

// The row form of a form's product, for a pass that runs several products on its rows (the
// rows split between threads rather than the outputs, so that no product waits for the
// others' threads at its end): the weights packed once where every thread reads them, then
// each block of rows past all of them on the thread that has the block.
struct FusedRowKernels {
    RowQuantiser quantiseRow;
    // The units of w's outputs the packing goes by; 0 where the form does not take w (nor
    // w.rows() other than a multiple of 32).
    int64_t (*groups)(const GgmlTensor& w);
    int64_t (*packedBytes)(const GgmlTensor& w);
    // Groups [first, first + count) into their place in `packed` (packedBytes, 64-byte aligned).
    void (*pack)(const GgmlTensor& w, int64_t first, int64_t count, uint8_t* packed);
    // Input rows [m0, m1) of `rows` in the form's input (m0 a multiple of 4, m1 at most `rows`
    // rounded up to 4) past the packed weights: the results into c with the epilogue, or their
    // GELU into geluOut, as fusedByteProduct gives them.
    void (*rows)(const GgmlTensor& w, const uint8_t* packed, const float* bias, const ByteRows& in, int64_t rows,
                 int64_t m0, int64_t m1, float* c, int64_t ldc, ProductEpilogue epilogue, const ByteRows* geluOut);
};
// Null where the form is not available.
const FusedRowKernels* fusedRowKernels(FusedForm form);

// The form's product (vnniMatMulFused, byteMatMul) of `rows` input rows of w.ne[0] values in
// its 8-bit input, `in` (readable to the next multiple of four rows; those past `rows` reach
// no output). Its results go into c with the epilogue, or, where geluOut is given (c unused,
// w.rows() a multiple of 32), their GELU rounded to the form's input, rows of w.rows()
// values: the same levels and scales as the GELU stored and then rounded by the next product.
// False, touching nothing, where the float product would be.
bool fusedByteProduct(FusedForm form, ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in,
                      int64_t rows, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split,
                      const ByteRows* geluOut = nullptr);

}  // namespace mb::ggml
