#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace mb::ggml {

// Element types of the ggml file format, numbered as the files store them.
enum class GgmlType : int32_t {
    f32 = 0,
    f16 = 1,
    q4_0 = 2,
    q4_1 = 3,
    q5_0 = 6,
    q5_1 = 7,
    q8_0 = 8,
};

// The type for a stored number, or nothing for a type this runtime cannot read.
std::optional<GgmlType> ggmlTypeFromId(int32_t id);
std::string ggmlTypeName(GgmlType type);

// Values per block (1 for the plain float types) and bytes per block.
int64_t ggmlBlockValues(GgmlType type);
int64_t ggmlBlockBytes(GgmlType type);
inline bool ggmlIsQuantized(GgmlType type) { return ggmlBlockValues(type) > 1; }

// Bytes of a row of n values; nothing when n is not a whole number of blocks
// or the size would overflow.
std::optional<int64_t> ggmlRowBytes(GgmlType type, int64_t n);

// IEEE half-precision conversion (round to nearest even).
inline float fp16ToFp32(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise.
            exp = 127 - 15 + 1;
            while ((mant & 0x400) == 0) {
                mant <<= 1;
                --exp;
            }
            mant &= 0x3ff;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline uint16_t fp32ToFp16(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    const uint32_t absx = x & 0x7fffffff;
    if (absx >= 0x7f800000u) {  // inf or nan
        return uint16_t(sign | 0x7c00 | (absx > 0x7f800000u ? 0x200 : 0));
    }
    if (absx >= 0x477ff000u) {  // rounds past the largest half
        return uint16_t(sign | 0x7c00);
    }
    if (absx < 0x38800000u) {  // subnormal half or zero: multiples of 2^-24
        float a;
        std::memcpy(&a, &absx, 4);
        return uint16_t(sign | uint32_t(std::nearbyint(a * 16777216.0f)));
    }
    uint32_t half = ((absx >> 13) - ((127 - 15) << 10));
    const uint32_t rem = absx & 0x1fff;
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

}  // namespace mb::ggml
