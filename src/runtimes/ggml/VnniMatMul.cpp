#include "runtimes/ggml/VnniMatMul.h"

#include "runtimes/ggml/Kernels.h"

#include <cstdlib>
#include <string_view>

namespace mb::ggml {

namespace detail {
bool vnniProductZmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc);
bool vnniProductYmm(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                    int64_t lda, float* c, int64_t ldc);
}  // namespace detail

namespace {

enum class VnniWidth { none, ymm, zmm };

VnniWidth chooseWidth() {
    std::string_view forced;
    if (const char* f = std::getenv("MB_GGML_CPU")) forced = f;
    if (!forced.empty() && forced != "amx" && forced != "vnni" && forced != "avxvnni") return VnniWidth::none;
    __builtin_cpu_init();
    const CpuLevel level = activeCpuLevel();
    if (level == CpuLevel::avx512 && forced != "avxvnni" && __builtin_cpu_supports("avx512vnni")) return VnniWidth::zmm;
    if (int(level) >= int(CpuLevel::avx2) && __builtin_cpu_supports("avxvnni")) return VnniWidth::ymm;
    return VnniWidth::none;
}

VnniWidth width() {
    static const VnniWidth chosen = chooseWidth();
    return chosen;
}

}  // namespace

bool vnniAvailable() { return width() != VnniWidth::none; }

bool vnniMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
    switch (width()) {
    case VnniWidth::zmm: return detail::vnniProductZmm(pool, w, bias, a, rows, lda, c, ldc);
    case VnniWidth::ymm: return detail::vnniProductYmm(pool, w, bias, a, rows, lda, c, ldc);
    case VnniWidth::none: break;
    }
    return false;
}

}  // namespace mb::ggml
