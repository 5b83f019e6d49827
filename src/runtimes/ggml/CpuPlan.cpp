#include "runtimes/ggml/CpuPlan.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace mb::ggml {

namespace {

#if defined(__x86_64__)
// Linux keeps the tile registers out of a process's saved state until it asks for them.
constexpr long kArchRequestPermission = 0x1023;  // ARCH_REQ_XCOMP_PERM
constexpr long kTileDataFeature = 18;            // XFEATURE_XTILEDATA

CpuFeatures probe() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28), f16c = c & (1u << 29);
    if (!osxsave || !avx) return f;
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymmSaved = (lo & 0x6u) == 0x6u;              // SSE and AVX state
    const bool zmmSaved = ymmSaved && (lo & 0xe0u) == 0xe0u;  // opmask and the upper ZMM state
    const bool tilesSaved = (lo & (3u << 17)) == (3u << 17);
    if (!ymmSaved || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    const unsigned a7 = a, b7 = b, c7 = c, d7 = d;  // a7: the highest sub-leaf
    f.avx2 = (b7 & (1u << 5)) && fma && f16c;
    f.avx512 = f.avx2 && zmmSaved && (b7 & (1u << 16)) && (b7 & (1u << 30)) && (b7 & (1u << 31));  // F, BW, VL
    f.avx512Vnni = f.avx512 && (c7 & (1u << 11));
    if (a7 >= 1 && __get_cpuid_count(7, 1, &a, &b, &c, &d)) {
        f.avxVnni = f.avx2 && (a & (1u << 4));
        f.avx512Bf16 = f.avx512 && (a & (1u << 5));
    }
    const bool tile = d7 & (1u << 24), bf16 = d7 & (1u << 22);
    f.tiles = f.avx512 && tile && bf16 && tilesSaved &&
              syscall(SYS_arch_prctl, kArchRequestPermission, kTileDataFeature) == 0;
    return f;
}
#else
CpuFeatures probe() { return {}; }
#endif

struct Choice {
    const char* name;
    CpuLevel ceiling;     // the highest row-kernel level it allows
    bool tiles;           // tiles allowed
    bool wideVnni;        // 512-bit VNNI allowed
    bool narrowVnni;      // 256-bit VNNI allowed
    bool bf16Dot;         // AVX-512 BF16 products allowed
};

// In the order cpuPlanChoices() names them.
constexpr Choice kChoices[] = {
    {"amx", CpuLevel::avx512, true, true, true, true},
    {"vnni", CpuLevel::avx512, false, true, true, true},
    {"bf16", CpuLevel::avx512, false, false, false, true},
    {"avxvnni", CpuLevel::avx2, false, false, true, false},
    {"avx512", CpuLevel::avx512, false, false, false, false},
    {"avx2", CpuLevel::avx2, false, false, false, false},
    {"generic", CpuLevel::generic, false, false, false, false},
};

std::mutex logMutex;
RuntimeLog& logSink() {
    static RuntimeLog sink;
    return sink;
}

const char* productName(ProductPath p) {
    switch (p) {
    case ProductPath::tiles: return "bfloat16 products on AMX tiles";
    case ProductPath::vnni512: return "8-bit AVX-512 VNNI products";
    case ProductPath::avxVnni: return "8-bit AVX-VNNI products";
    case ProductPath::floats: break;
    }
    return "float products";
}

}  // namespace

std::string cpuPlanChoices() {
    std::string s;
    for (const Choice& c : kChoices) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
}

const CpuFeatures& probedCpu() {
    static const CpuFeatures features = probe();
    return features;
}

CpuPlan resolveCpuPlan(const CpuFeatures& f, const char* requested) {
    CpuPlan plan;
    const std::string_view want = requested ? requested : "";
    const Choice* choice = &kChoices[0];
    if (!want.empty()) {
        plan.request = std::string(want);
        const Choice* found = nullptr;
        for (const Choice& c : kChoices)
            if (want == c.name) found = &c;
        if (found) choice = found;
        else plan.refused = true;
    }
    const CpuLevel best = f.avx512 ? CpuLevel::avx512 : f.avx2 ? CpuLevel::avx2 : CpuLevel::generic;
    plan.kernels = int(choice->ceiling) < int(best) ? choice->ceiling : best;
    // The wider products need the wider kernels' instructions too.
    plan.tiles = choice->tiles && plan.kernels == CpuLevel::avx512 && f.tiles;
    if (choice->wideVnni && plan.kernels == CpuLevel::avx512 && f.avx512Vnni) plan.eightBit = ProductPath::vnni512;
    else if (choice->narrowVnni && plan.kernels != CpuLevel::generic && f.avxVnni) plan.eightBit = ProductPath::avxVnni;
    plan.bf16Dot = choice->bf16Dot && plan.kernels == CpuLevel::avx512 && f.avx512Bf16 && !plan.tiles;
    return plan;
}

const CpuPlan& cpuPlan() {
    static const CpuPlan plan = resolveCpuPlan(probedCpu(), std::getenv("MB_GGML_CPU"));
    return plan;
}

std::string cpuLevelName(CpuLevel level) {
    switch (level) {
    case CpuLevel::generic: return "generic";
    case CpuLevel::avx2: return "avx2";
    case CpuLevel::avx512: return "avx512";
    }
    return "generic";
}

std::string describeCpuPlan(const CpuPlan& plan) {
    std::string s = "CPU plan: " + cpuLevelName(plan.kernels) + " row kernels, " + productName(plan.products());
    if (plan.tiles && plan.eightBit != ProductPath::floats)
        s += std::string(" (") + productName(plan.eightBit) + " where a shape does not suit the tiles)";
    if (plan.bf16Dot) s += ", AVX-512 BF16 products (for bfloat16 precision)";
    if (!plan.request.empty() && !plan.refused) s += " for MB_GGML_CPU=" + plan.request;
    return s;
}

void setRuntimeLog(RuntimeLog log) {
    std::lock_guard lock(logMutex);
    logSink() = std::move(log);
}

void runtimeLog(std::string_view line) {
    std::lock_guard lock(logMutex);
    if (logSink()) logSink()(line);
    else std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

void logCpuPlanOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CpuPlan& plan = cpuPlan();
        if (plan.refused)
            runtimeLog("MB_GGML_CPU=" + plan.request + " is not one of " + cpuPlanChoices() + "; using the default plan");
        runtimeLog(describeCpuPlan(plan));
    });
}

}  // namespace mb::ggml
