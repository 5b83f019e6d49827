#include "runtimes/ggml/Kernels.h"

#include "runtimes/ggml/BlockDecode.h"

#include <cstdlib>
#include <string_view>

namespace mb::ggml {

namespace {

float genericDot(GgmlType type, const void* rowPtr, const float* x, int64_t n) {
    const auto* row = static_cast<const uint8_t*>(rowPtr);
    double sum = 0.0;
    if (type == GgmlType::f32) {
        const auto* r = static_cast<const float*>(rowPtr);
        float acc = 0.0f;
        for (int64_t i = 0; i < n; ++i) acc += r[i] * x[i];
        return acc;
    }
    if (type == GgmlType::f16) {
        const auto* r = static_cast<const uint16_t*>(rowPtr);
        float acc = 0.0f;
        for (int64_t i = 0; i < n; ++i) acc += fp16ToFp32(r[i]) * x[i];
        return acc;
    }
    float block[32];
    for (int64_t b = 0; b < n / 32; ++b) {
        detail::decodeBlock(type, row, b, block);
        float acc = 0.0f;
        for (int j = 0; j < 32; ++j) acc += block[j] * x[b * 32 + j];
        sum += acc;
    }
    return float(sum);
}

void genericToFloat(GgmlType type, const void* rowPtr, float* y, int64_t n) {
    if (type == GgmlType::f32) {
        const auto* r = static_cast<const float*>(rowPtr);
        for (int64_t i = 0; i < n; ++i) y[i] = r[i];
        return;
    }
    if (type == GgmlType::f16) {
        const auto* r = static_cast<const uint16_t*>(rowPtr);
        for (int64_t i = 0; i < n; ++i) y[i] = fp16ToFp32(r[i]);
        return;
    }
    const auto* row = static_cast<const uint8_t*>(rowPtr);
    for (int64_t b = 0; b < n / 32; ++b) detail::decodeBlock(type, row, b, y + b * 32);
}

void genericToHalf(const float* x, uint16_t* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[i] = fp32ToFp16(x[i]);
}

void genericAxpyHalf(float a, const uint16_t* row, float* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[i] += a * fp16ToFp32(row[i]);
}

bool supports(CpuLevel level) {
    __builtin_cpu_init();
    switch (level) {
    case CpuLevel::generic: return true;
    case CpuLevel::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    case CpuLevel::avx512:
        return supports(CpuLevel::avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}

CpuLevel chooseLevel() {
    CpuLevel best = supports(CpuLevel::avx512) ? CpuLevel::avx512
                    : supports(CpuLevel::avx2) ? CpuLevel::avx2
                                               : CpuLevel::generic;
    if (const char* forced = std::getenv("MB_GGML_CPU")) {
        const std::string_view f(forced);
        CpuLevel wanted = best;
        if (f == "generic") wanted = CpuLevel::generic;
        else if (f == "avx2" || f == "avxvnni") wanted = CpuLevel::avx2;
        else if (f == "avx512") wanted = CpuLevel::avx512;
        // Never above what the processor has.
        if (int(wanted) < int(best)) best = wanted;
    }
    return best;
}

#include "runtimes/ggml/VectorOps.inc"

}  // namespace

const KernelTable kGenericKernels{genericDot, genericToFloat, genericToHalf, genericAxpyHalf, vxGeluInPlace, vxSoftmaxInPlace, vxLayerNorm, vxAdd,
                                 vxSiluInPlace, vxGlu, vxMulAdd, vxScaleAdd};

CpuLevel activeCpuLevel() {
    static const CpuLevel level = chooseLevel();
    return level;
}

std::string cpuLevelName(CpuLevel level) {
    switch (level) {
    case CpuLevel::generic: return "generic";
    case CpuLevel::avx2: return "avx2";
    case CpuLevel::avx512: return "avx512";
    }
    return "generic";
}

const KernelTable& kernelsFor(CpuLevel level) {
    switch (level) {
    case CpuLevel::avx512: return kAvx512Kernels;
    case CpuLevel::avx2: return kAvx2Kernels;
    case CpuLevel::generic: break;
    }
    return kGenericKernels;
}

const KernelTable& kernels() {
    static const KernelTable& table = kernelsFor(activeCpuLevel());
    return table;
}

}  // namespace mb::ggml
