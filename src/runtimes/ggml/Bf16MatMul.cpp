#include "runtimes/ggml/Bf16MatMul.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
void bf16DotProduct(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc);
}  // namespace detail
#endif

bool bf16DotAvailable() { return cpuPlan().bf16Dot; }

bool bf16MatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
#if defined(__x86_64__)
    if (!bf16DotAvailable() || rows <= 0 || w.rows() % 16 != 0 || w.ne[0] % 32 != 0) return false;
    detail::bf16DotProduct(pool, w, bias, a, rows, lda, c, ldc);
    return true;
#else
    (void)pool, (void)w, (void)bias, (void)a, (void)rows, (void)lda, (void)c, (void)ldc;
    return false;
#endif
}

}  // namespace mb::ggml
