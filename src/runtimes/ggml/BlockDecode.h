#pragma once

// Block layouts of the quantised types, decoded to 32 floats. Internal linkage on
// purpose: every kernel file compiles its own copy for its instruction set, and the
// wider files convert halves with their own instructions, so no shared inline
// function is ever emitted with instructions a smaller processor lacks.

#include "runtimes/ggml/GgmlType.h"

#include <cstdint>
#include <cstring>
#if defined(__F16C__)
#include <immintrin.h>
#endif

namespace mb::ggml::detail {

static inline float halfAt(const uint8_t* p) {
    uint16_t h;
    std::memcpy(&h, p, 2);
#if defined(__F16C__)
    return _cvtsh_ss(h);
#else
    return fp16ToFp32(h);
#endif
}

// Stored values are read by copy: tensor data may sit at any byte offset of a file.
static inline float f32At(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

static inline uint16_t u16At(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

static inline uint32_t u32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 32 integer levels of a q5 block before scale and offset (centred for q5_0).
static inline void q5Levels(const uint8_t* qs, uint32_t qh, int centre, int8_t* out) {
    for (int j = 0; j < 16; ++j) {
        out[j] = int8_t((int(qs[j] & 0x0f) | int(((qh >> j) & 1u) << 4)) - centre);
        out[j + 16] = int8_t((int(qs[j] >> 4) | int(((qh >> (j + 16)) & 1u) << 4)) - centre);
    }
}

// Decodes block `b` (32 values) of a quantised row.
static inline void decodeBlock(GgmlType type, const uint8_t* row, int64_t b, float* out) {
    switch (type) {
    case GgmlType::q4_0: {
        const uint8_t* p = row + b * 18;
        const float d = halfAt(p);
        const uint8_t* qs = p + 2;
        for (int j = 0; j < 16; ++j) {
            out[j] = float(int(qs[j] & 0x0f) - 8) * d;
            out[j + 16] = float(int(qs[j] >> 4) - 8) * d;
        }
        break;
    }
    case GgmlType::q4_1: {
        const uint8_t* p = row + b * 20;
        const float d = halfAt(p), m = halfAt(p + 2);
        const uint8_t* qs = p + 4;
        for (int j = 0; j < 16; ++j) {
            out[j] = float(qs[j] & 0x0f) * d + m;
            out[j + 16] = float(qs[j] >> 4) * d + m;
        }
        break;
    }
    case GgmlType::q5_0: {
        const uint8_t* p = row + b * 22;
        const float d = halfAt(p);
        int8_t lv[32];
        q5Levels(p + 6, u32At(p + 2), 16, lv);
        for (int j = 0; j < 32; ++j) out[j] = float(lv[j]) * d;
        break;
    }
    case GgmlType::q5_1: {
        const uint8_t* p = row + b * 24;
        const float d = halfAt(p), m = halfAt(p + 2);
        int8_t lv[32];
        q5Levels(p + 8, u32At(p + 4), 0, lv);
        for (int j = 0; j < 32; ++j) out[j] = float(lv[j]) * d + m;
        break;
    }
    case GgmlType::q8_0: {
        const uint8_t* p = row + b * 34;
        const float d = halfAt(p);
        const int8_t* qs = reinterpret_cast<const int8_t*>(p + 2);
        for (int j = 0; j < 32; ++j) out[j] = float(qs[j]) * d;
        break;
    }
    default:
        for (int j = 0; j < 32; ++j) out[j] = 0.0f;
        break;
    }
}

}  // namespace mb::ggml::detail
