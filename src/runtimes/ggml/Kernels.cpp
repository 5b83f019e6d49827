#include "runtimes/ggml/Kernels.h"

#include "runtimes/ggml/BlockDecode.h"

#include <cstring>

namespace mb::ggml {

namespace {

float genericDot(GgmlType type, const void* rowPtr, const float* x, int64_t n) {
    const auto* row = static_cast<const uint8_t*>(rowPtr);
    double sum = 0.0;
    if (type == GgmlType::f32) {
        float acc = 0.0f;
        for (int64_t i = 0; i < n; ++i) acc += detail::f32At(row + 4 * i) * x[i];
        return acc;
    }
    if (type == GgmlType::f16) {
        float acc = 0.0f;
        for (int64_t i = 0; i < n; ++i) acc += fp16ToFp32(detail::u16At(row + 2 * i)) * x[i];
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
    const auto* row = static_cast<const uint8_t*>(rowPtr);
    if (type == GgmlType::f32) {
        std::memcpy(y, row, size_t(n) * 4);
        return;
    }
    if (type == GgmlType::f16) {
        for (int64_t i = 0; i < n; ++i) y[i] = fp16ToFp32(detail::u16At(row + 2 * i));
        return;
    }
    for (int64_t b = 0; b < n / 32; ++b) detail::decodeBlock(type, row, b, y + b * 32);
}

void genericToHalf(const float* x, uint16_t* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[i] = fp32ToFp16(x[i]);
}

void genericAxpyHalf(float a, const uint16_t* row, float* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[i] += a * fp16ToFp32(row[i]);
}

constexpr int kVxDeltaWide = 1;  // sixteen-column runs of the delta rule in registers
constexpr int kVxAttendColumns = 4;  // value columns of attendTiles in registers at once
#define VX_LOAD_HALF16(v, p) \
    do {                                                              \
        for (int j_ = 0; j_ < 16; ++j_) (v)[j_] = fp16ToFp32((p)[j_]); \
    } while (0)
#include "runtimes/ggml/VectorOps.inc"

}  // namespace

const KernelTable kGenericKernels{genericDot, genericToFloat, genericToHalf, genericAxpyHalf, vxGeluInPlace, vxSoftmaxInPlace, vxLayerNorm, vxAdd,
                                 vxSiluInPlace, vxGlu, vxMulAdd, vxScaleAdd, vxSiluMul,
                                 vxGeluTanhMul, vxDeltaRule, vxAttendTiles};

CpuLevel activeCpuLevel() { return cpuPlan().kernels; }

const KernelTable& kernelsFor(CpuLevel level) {
#if defined(__x86_64__)
    switch (level) {
    case CpuLevel::avx512: return kAvx512Kernels;
    case CpuLevel::avx2: return kAvx2Kernels;
    case CpuLevel::generic: break;
    }
#endif
    (void)level;
    return kGenericKernels;
}

const KernelTable& kernels() {
    static const KernelTable& table = kernelsFor(activeCpuLevel());
    return table;
}

}  // namespace mb::ggml
