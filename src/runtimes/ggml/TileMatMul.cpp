#include "runtimes/ggml/TileMatMul.h"

#include "runtimes/ggml/Kernels.h"

#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace mb::ggml {

namespace detail {
void tileProduct(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                 float* c, int64_t ldc);
}  // namespace detail

namespace {

// Linux keeps the tile registers out of a process's saved state until it asks for them.
constexpr long kArchRequestPermission = 0x1023;  // ARCH_REQ_XCOMP_PERM
constexpr long kTileDataFeature = 18;            // XFEATURE_XTILEDATA

bool processorHasTiles() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;  // OSXSAVE
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool tile = d & (1u << 24), bf16 = d & (1u << 22);
    if (!tile || !bf16) return false;
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & (3u << 17)) != (3u << 17)) return false;  // the system saves tile state
    return syscall(SYS_arch_prctl, kArchRequestPermission, kTileDataFeature) == 0;
}

bool chooseTiles() {
    if (activeCpuLevel() != CpuLevel::avx512) return false;
    if (const char* forced = std::getenv("MB_GGML_CPU"); forced && *forced && std::string_view(forced) != "amx") return false;
    return processorHasTiles();
}

}  // namespace

bool tilesAvailable() {
    static const bool available = chooseTiles();
    return available;
}

bool tileMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
    if (!tilesAvailable() || rows <= 0 || w.rows() % 16 != 0 || w.ne[0] % 32 != 0) return false;
    detail::tileProduct(pool, w, bias, a, rows, lda, c, ldc);
    return true;
}

}  // namespace mb::ggml
