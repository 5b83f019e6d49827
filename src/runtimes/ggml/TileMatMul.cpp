#include "runtimes/ggml/TileMatMul.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
void tileProduct(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                 float* c, int64_t ldc);
}  // namespace detail
#endif

bool tilesAvailable() { return cpuPlan().tiles; }

bool tileMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
#if defined(__x86_64__)
    if (!tilesAvailable() || rows <= 0 || w.rows() % 16 != 0 || w.ne[0] % 32 != 0) return false;
    detail::tileProduct(pool, w, bias, a, rows, lda, c, ldc);
    return true;
#else
    return false;
#endif
}

}  // namespace mb::ggml
