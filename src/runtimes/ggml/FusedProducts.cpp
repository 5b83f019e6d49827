#include "runtimes/ggml/FusedProducts.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
bool vnniProductZmmFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                         int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split);
bool vnniProductYmmFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                         int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split);
bool vnniProductZmmBytes(ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in, int64_t rows,
                         float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split, const ByteRows* geluOut);
bool vnniProductYmmBytes(ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in, int64_t rows,
                         float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split, const ByteRows* geluOut);
bool byteProductAvx2Bytes(ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in, int64_t rows,
                          float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split, const ByteRows* geluOut);
extern const FusedRowKernels zmmRowKernels, ymmRowKernels, avx2RowKernels;
}  // namespace detail
#endif

bool vnniMatMulFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                     int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split) {
#if defined(__x86_64__)
    switch (cpuPlan().eightBit) {
    case ProductPath::vnni512: return detail::vnniProductZmmFused(pool, w, bias, a, rows, lda, c, ldc, epilogue, split);
    case ProductPath::avxVnni: return detail::vnniProductYmmFused(pool, w, bias, a, rows, lda, c, ldc, epilogue, split);
    case ProductPath::floats:
    case ProductPath::tiles: break;
    }
#endif
    return false;
}

const FusedRowKernels* fusedRowKernels(FusedForm form) {
#if defined(__x86_64__)
    if (form == FusedForm::bytes) return cpuPlan().kernels != CpuLevel::generic ? &detail::avx2RowKernels : nullptr;
    switch (cpuPlan().eightBit) {
    case ProductPath::vnni512: return &detail::zmmRowKernels;
    case ProductPath::avxVnni: return &detail::ymmRowKernels;
    case ProductPath::floats:
    case ProductPath::tiles: break;
    }
#endif
    return nullptr;
}

RowQuantiser rowQuantiser(FusedForm form) {
    const FusedRowKernels* k = fusedRowKernels(form);
    return k ? k->quantiseRow : nullptr;
}

bool fusedByteProduct(FusedForm form, ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in,
                      int64_t rows, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split,
                      const ByteRows* geluOut) {
#if defined(__x86_64__)
    if (form == FusedForm::bytes)
        return cpuPlan().kernels != CpuLevel::generic &&
               detail::byteProductAvx2Bytes(pool, w, bias, in, rows, c, ldc, epilogue, split, geluOut);
    switch (cpuPlan().eightBit) {
    case ProductPath::vnni512: return detail::vnniProductZmmBytes(pool, w, bias, in, rows, c, ldc, epilogue, split, geluOut);
    case ProductPath::avxVnni: return detail::vnniProductYmmBytes(pool, w, bias, in, rows, c, ldc, epilogue, split, geluOut);
    case ProductPath::floats:
    case ProductPath::tiles: break;
    }
#endif
    return false;
}

}  // namespace mb::ggml
