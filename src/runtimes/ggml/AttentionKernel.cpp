#include "runtimes/ggml/AttentionKernel.h"

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <algorithm>

namespace mb::ggml {

namespace {

constexpr int64_t kQueryRows = 64;  // query rows per task

}  // namespace

void attention(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v, int64_t ldv,
               float* out, int64_t ldo, int64_t T, int heads, int hd) {
    if (T <= 0) return;
#if defined(__x86_64__)
    if (activeCpuLevel() == CpuLevel::avx512 &&
        detail::attentionAvx512(pool, q, ldq, k, ldk, v, ldv, out, ldo, T, heads, hd))
        return;
#endif
    useSingleThreadedBlas();
    const int64_t blocks = (T + kQueryRows - 1) / kQueryRows;
    const auto& kt = kernels();
    pool.parallelForDynamic(heads * blocks, 1, [&](int64_t task, int64_t, int) {
        const int64_t h = task / blocks;
        const int64_t i0 = (task % blocks) * kQueryRows, bs = std::min(T, i0 + kQueryRows) - i0;
        auto* scores = static_cast<float*>(threadScratch(3, size_t(bs * T) * sizeof(float)));
        sgemm(true, bs, T, hd, 1.0f, q + i0 * ldq + h * hd, ldq, k + h * hd, ldk, 0.0f, scores, T);
        for (int64_t r = 0; r < bs; ++r) kt.softmax(scores + r * T, T);
        sgemm(false, bs, hd, T, 1.0f, scores, T, v + h * hd, ldv, 0.0f, out + i0 * ldo + h * hd, ldo);
    });
}

#if defined(__x86_64__)
namespace {

// What attentionBf16 needs of the processor and plan for its bfloat16 blocks.
bool bf16Blocks() {
    const CpuPlan& plan = cpuPlan();
    return activeCpuLevel() == CpuLevel::avx512 && probedCpu().avx512Bf16 && (plan.bf16Dot || plan.tiles);
}

}  // namespace
#endif

void attentionBf16(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                   int64_t ldv, float* out, int64_t ldo, int64_t T, int heads, int hd) {
#if defined(__x86_64__)
    if (T > 0 && bf16Blocks() && detail::attentionBf16Avx512(pool, q, ldq, k, ldk, v, ldv, out, ldo, T, heads, hd))
        return;
#endif
    attention(pool, q, ldq, k, ldk, v, ldv, out, ldo, T, heads, hd);
}

bool attentionBf16Steps(int hd) {
#if defined(__x86_64__)
    return bf16Blocks() && detail::bf16KeyValueShape(hd);
#else
    (void)hd;
    return false;
#endif
}

#if !defined(__x86_64__)
// Reached only where attentionBf16Steps holds, so never here.
int64_t bf16KeyValueWords(int64_t, int, int) { return 0; }
void layBf16KeyValues(const float*, int64_t, const float*, int64_t, int64_t, int, int, int64_t, int64_t, uint32_t*) {}
void attendBf16Rows(const float*, int64_t, const uint32_t*, int64_t, int, int, int64_t, int64_t, float*, int64_t) {}
#endif

}  // namespace mb::ggml
