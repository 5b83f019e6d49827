#include "runtimes/ggml/FusedProducts.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
bool vnniProductZmmFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                         int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split);
bool vnniProductYmmFused(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                         int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split);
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

}  // namespace mb::ggml
