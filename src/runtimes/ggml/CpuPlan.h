#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mb::ggml {

// Instruction-set levels the row kernels come in (Kernels.h). Only `generic` exists off x86.
enum class CpuLevel { generic, avx2, avx512 };

// How the long products that may round their inputs are computed (MatrixOps.h).
enum class ProductPath { floats, avxVnni, vnni512, tiles };

// What this processor and system offer the kernels.
struct CpuFeatures {
    bool avx2 = false;        // with FMA and F16C
    bool avx512 = false;      // F, BW and VL
    bool avx512Vnni = false;
    bool avxVnni = false;     // the 256-bit form
    bool tiles = false;       // AMX tiles with bfloat16, saved by the system, and granted to this process
    bool avx512Bf16 = false;  // the bfloat16 dot product (vdpbf16ps)
};

// The paths every product and kernel of this process takes.
struct CpuPlan {
    CpuLevel kernels = CpuLevel::generic;
    bool tiles = false;                     // bfloat16 products on the tile unit
    ProductPath eightBit = ProductPath::floats;  // q8_0 and f16 products (and shapes the tiles refuse): avxVnni, vnni512 or floats
    bool bf16Dot = false;                   // bfloat16 products on AVX-512 BF16, where there are no tiles
    std::string request;                    // the MB_GGML_CPU value it was resolved for, if any
    bool refused = false;                   // that value was not understood; the default plan is used

    // The fastest product path of the plan.
    ProductPath products() const { return tiles ? ProductPath::tiles : eightBit; }
};

// The values MB_GGML_CPU accepts, for messages: "amx, vnni, bf16, avxvnni, avx512, avx2, generic".
std::string cpuPlanChoices();

// Reads the processor once (cpuid, xgetbv, and the tile permission Linux grants on request).
// Off x86 every feature is absent.
const CpuFeatures& probedCpu();

// The plan for `features` and an MB_GGML_CPU value (null or empty: the best the features
// allow). A value asks for a path and never gets more than the features have: amx keeps
// the default; vnni drops the tiles; bf16 keeps only the AVX-512 BF16 products; avxvnni takes the AVX2 kernels with 256-bit VNNI
// products; avx512, avx2 and generic are plain vector levels with float products. Any
// other value (they are lower case) is refused and the default plan is used.
CpuPlan resolveCpuPlan(const CpuFeatures& features, const char* requested);

// The plan of this process: the probed features and MB_GGML_CPU, resolved once.
const CpuPlan& cpuPlan();

// One line saying which paths a plan takes, e.g. "CPU plan: avx512 row kernels, bfloat16
// products on AMX tiles (8-bit AVX-512 VNNI where a shape does not suit them)".
std::string describeCpuPlan(const CpuPlan& plan);
std::string cpuLevelName(CpuLevel level);

// Where the runtimes' few log lines go; standard error until the program sets its own.
// Any thread; set it before loading a model.
using RuntimeLog = std::function<void(std::string_view line)>;
void setRuntimeLog(RuntimeLog log);
void runtimeLog(std::string_view line);

// Logs the plan (and a refused MB_GGML_CPU value) the first time it is called in this
// process; every model loader calls it.
void logCpuPlanOnce();

}  // namespace mb::ggml
