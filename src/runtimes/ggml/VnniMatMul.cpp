#include "runtimes/ggml/VnniMatMul.h"

#include "runtimes/ggml/CpuPlan.h"

namespace mb::ggml {

#if defined(__x86_64__)
namespace detail {
bool vnniProductZmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc);
bool vnniProductYmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc);
}  // namespace detail
#endif

bool vnniAvailable() { return cpuPlan().eightBit != ProductPath::floats; }

bool vnniMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
#if defined(__x86_64__)
    switch (cpuPlan().eightBit) {
    case ProductPath::vnni512: return detail::vnniProductZmm(pool, w, bias, a, rows, lda, c, ldc);
    case ProductPath::avxVnni: return detail::vnniProductYmm(pool, w, bias, a, rows, lda, c, ldc);
    case ProductPath::floats:
    case ProductPath::tiles: break;
    }
#endif
    return false;
}

}  // namespace mb::ggml
