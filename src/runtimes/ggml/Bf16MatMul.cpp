#include "runtimes/ggml/Bf16MatMul.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
void bf16DotProducts(ThreadPool& pool, const float* a, int64_t rows, int64_t lda, const ProductOutput* outputs,
                     int count);
}  // namespace detail
#endif

bool bf16DotAvailable() { return cpuPlan().bf16Dot; }

bool bf16MatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
    const ProductOutput output{&w, bias, c, ldc, ProductEpilogue::store};
    return bf16Products(pool, a, rows, lda, &output, 1);
}

bool bf16Products(ThreadPool& pool, const float* a, int64_t rows, int64_t lda, const ProductOutput* outputs,
                  int count) {
#if defined(__x86_64__)
    if (!bf16DotAvailable() || rows <= 0 || count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        const GgmlTensor& w = *outputs[i].w;
        if (w.rows() % 16 != 0 || w.ne[0] % 32 != 0 || w.ne[0] != outputs[0].w->ne[0]) return false;
    }
    detail::bf16DotProducts(pool, a, rows, lda, outputs, count);
    return true;
#else
    (void)pool, (void)a, (void)rows, (void)lda, (void)outputs, (void)count;
    return false;
#endif
}

}  // namespace mb::ggml
