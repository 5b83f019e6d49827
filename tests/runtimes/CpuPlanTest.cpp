#include "runtimes/ggml/CpuPlan.h"

#include <gtest/gtest.h>

#include <string>

namespace mb::ggml {
namespace {

constexpr CpuFeatures kNone{};
constexpr CpuFeatures kAvx2{true, false, false, false, false};
constexpr CpuFeatures kAvx2Vnni{true, false, false, true, false};
constexpr CpuFeatures kAvx512Only{true, true, false, false, false};
constexpr CpuFeatures kAvx512Vnni{true, true, true, false, false};
constexpr CpuFeatures kEverything{true, true, true, true, true, true};
constexpr CpuFeatures kAvx512Bf16{true, true, true, true, false, true};  // VNNI and BF16, no tiles

struct PlanCase {
    const char* what;
    CpuFeatures features;
    const char* request;
    CpuLevel kernels;
    ProductPath products;
    ProductPath eightBit;
    bool refused;
    bool bf16Dot = false;
};

using P = ProductPath;
using L = CpuLevel;

// Every MB_GGML_CPU value on the processors it matters for: a value asks for a path and is
// capped at what the processor has; anything else (a capital letter, a typo, a space) is
// refused and the default plan is used.
TEST(CpuPlan, ResolvesEveryRequestAgainstWhatTheProcessorHas) {
    const PlanCase cases[] = {
        {"default on a tile machine", kEverything, nullptr, L::avx512, P::tiles, P::vnni512, false},
        {"empty is the default", kEverything, "", L::avx512, P::tiles, P::vnni512, false},
        {"amx", kEverything, "amx", L::avx512, P::tiles, P::vnni512, false},
        {"vnni drops the tiles", kEverything, "vnni", L::avx512, P::vnni512, P::vnni512, false, true},
        {"bf16 drops the tiles and VNNI", kEverything, "bf16", L::avx512, P::floats, P::floats, false, true},
        {"default without tiles takes BF16", kAvx512Bf16, nullptr, L::avx512, P::vnni512, P::vnni512, false, true},
        {"bf16 without tiles", kAvx512Bf16, "bf16", L::avx512, P::floats, P::floats, false, true},
        {"avx512 leaves BF16", kAvx512Bf16, "avx512", L::avx512, P::floats, P::floats, false},
        {"bf16 on AVX-512 without BF16", kAvx512Vnni, "bf16", L::avx512, P::floats, P::floats, false},
        {"bf16 capped on AVX2", kAvx2, "bf16", L::avx2, P::floats, P::floats, false},
        {"avxvnni", kEverything, "avxvnni", L::avx2, P::avxVnni, P::avxVnni, false},
        {"avx512", kEverything, "avx512", L::avx512, P::floats, P::floats, false},
        {"avx2", kEverything, "avx2", L::avx2, P::floats, P::floats, false},
        {"generic", kEverything, "generic", L::generic, P::floats, P::floats, false},
        {"upper case refused", kEverything, "AVX2", L::avx512, P::tiles, P::vnni512, true},
        {"typo refused", kEverything, "amx2", L::avx512, P::tiles, P::vnni512, true},
        {"space refused", kEverything, " avx2", L::avx512, P::tiles, P::vnni512, true},
        {"avx512 capped on AVX2", kAvx2, "avx512", L::avx2, P::floats, P::floats, false},
        {"amx capped on AVX2", kAvx2, "amx", L::avx2, P::floats, P::floats, false},
        {"refused on AVX2", kAvx2, "avx-512", L::avx2, P::floats, P::floats, true},
        {"default on AVX-VNNI", kAvx2Vnni, nullptr, L::avx2, P::avxVnni, P::avxVnni, false},
        {"vnni on AVX-VNNI", kAvx2Vnni, "vnni", L::avx2, P::avxVnni, P::avxVnni, false},
        {"vnni on AVX-512 without VNNI", kAvx512Only, "vnni", L::avx512, P::floats, P::floats, false},
        {"default on AVX-512 VNNI", kAvx512Vnni, nullptr, L::avx512, P::vnni512, P::vnni512, false},
        {"avxvnni on AVX-512 VNNI only", kAvx512Vnni, "avxvnni", L::avx2, P::floats, P::floats, false},
        {"portable processor", kNone, nullptr, L::generic, P::floats, P::floats, false},
        {"amx capped to portable", kNone, "amx", L::generic, P::floats, P::floats, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CpuPlan plan = resolveCpuPlan(c.features, c.request);
        EXPECT_EQ(plan.kernels, c.kernels);
        EXPECT_EQ(plan.products(), c.products);
        EXPECT_EQ(plan.eightBit, c.eightBit);
        EXPECT_EQ(plan.refused, c.refused);
        EXPECT_EQ(plan.bf16Dot, c.bf16Dot);
    }
}

TEST(CpuPlan, TheLogLineSaysWhichPathsAreTaken) {
    EXPECT_EQ(describeCpuPlan(resolveCpuPlan(kEverything, nullptr)),
              "CPU plan: avx512 row kernels, bfloat16 products on AMX tiles (8-bit AVX-512 VNNI products where a "
              "shape does not suit the tiles)");
    EXPECT_EQ(describeCpuPlan(resolveCpuPlan(kEverything, "avx2")), "CPU plan: avx2 row kernels, float products for MB_GGML_CPU=avx2");
    EXPECT_EQ(describeCpuPlan(resolveCpuPlan(kAvx512Bf16, nullptr)),
              "CPU plan: avx512 row kernels, 8-bit AVX-512 VNNI products, AVX-512 BF16 products (for bfloat16 "
              "precision)");
    EXPECT_EQ(cpuPlanChoices(), "amx, vnni, bf16, avxvnni, avx512, avx2, generic");
}

}  // namespace
}  // namespace mb::ggml
