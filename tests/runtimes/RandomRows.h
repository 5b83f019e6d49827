#pragma once

#include "runtimes/ggml/BlockDecode.h"
#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/GgmlType.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace mb::ggml {

// One stored row of n random values of the given type; quantised blocks get sane scales.
inline std::vector<uint8_t> randomRow(GgmlType type, int64_t n, std::mt19937& rng) {
    std::vector<uint8_t> row(size_t(*ggmlRowBytes(type, n)));
    std::uniform_int_distribution<int> byte(0, 255);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    if (type == GgmlType::f32) {
        for (int64_t i = 0; i < n; ++i) {
            const float v = normal(rng);
            std::memcpy(row.data() + 4 * i, &v, 4);
        }
    } else if (type == GgmlType::f16) {
        for (int64_t i = 0; i < n; ++i) {
            const uint16_t h = fp32ToFp16(normal(rng));
            std::memcpy(row.data() + 2 * i, &h, 2);
        }
    } else {
        for (auto& b : row) b = uint8_t(byte(rng));
        // Sane scales (and offsets) at the start of each block.
        const int64_t block = ggmlBlockBytes(type);
        const bool hasMin = type == GgmlType::q4_1 || type == GgmlType::q5_1;
        for (int64_t b = 0; b < n / 32; ++b) {
            const uint16_t d = fp32ToFp16(0.05f + std::fabs(normal(rng)) * 0.05f), m = fp32ToFp16(normal(rng));
            std::memcpy(row.data() + b * block, &d, 2);
            if (hasMin) std::memcpy(row.data() + b * block + 2, &m, 2);
        }
    }
    return row;
}

// A matrix of n random rows of k values of the given type, its tensor pointing into its bytes.
struct RandomMatrix {
    std::vector<uint8_t> bytes;
    GgmlTensor tensor;
};

inline RandomMatrix randomMatrix(GgmlType type, int64_t n, int64_t k, std::mt19937& rng) {
    RandomMatrix m;
    for (int64_t r = 0; r < n; ++r) {
        const auto row = randomRow(type, k, rng);
        m.bytes.insert(m.bytes.end(), row.begin(), row.end());
    }
    m.tensor.type = type;
    m.tensor.nDims = 2;
    m.tensor.ne = {k, n, 1, 1};
    m.tensor.data = m.bytes.data();
    m.tensor.bytes = int64_t(m.bytes.size());
    return m;
}

// bfloat16 rounding to nearest even, as the bfloat16 products round their factors.
inline float bf16Rounded(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = (u + 0x7fffu + ((u >> 16) & 1u)) & 0xffff0000u;
    float r;
    std::memcpy(&r, &u, 4);
    return r;
}

}  // namespace mb::ggml
