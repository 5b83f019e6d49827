#include "runtimes/ggml/ByteMatMul.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
bool byteProductAvx2(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                     int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split);
}  // namespace detail
#endif

bool byteMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split) {
#if defined(__x86_64__)
    if (cpuPlan().kernels != CpuLevel::generic)
        return detail::byteProductAvx2(pool, w, bias, a, rows, lda, c, ldc, epilogue, split);
#endif
    return false;
}

}  // namespace mb::ggml
