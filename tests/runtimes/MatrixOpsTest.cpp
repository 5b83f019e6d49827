#include "RandomRows.h"
#include "runtimes/ggml/Bf16MatMul.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/TileMatMul.h"
#include "runtimes/ggml/VnniMatMul.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace mb::ggml {
namespace {

struct Shape {
    GgmlType type;
    int64_t rows, n, k;
    bool bias;
};

// Every product against a double-precision sum of the same decoded weights, on every
// path. The shapes cover partial row tiles, an odd number of output groups, a single group, strided inputs and outputs, and shapes the fast paths refuse (outputs not a
// multiple of 16, inputs not a multiple of 32, other weight types), which the exact path
// must still get right.
TEST(MatrixOps, ProductsMatchADoubleSumOnEveryPathAndSplit) {
    const Shape shapes[] = {
        {GgmlType::q8_0, 16, 16, 32, false},  {GgmlType::q8_0, 17, 48, 96, true},   {GgmlType::q8_0, 40, 96, 64, false},
        {GgmlType::q8_0, 375, 160, 256, true}, {GgmlType::f16, 33, 64, 128, true},   {GgmlType::f32, 20, 32, 64, false},
        {GgmlType::f32, 18, 20, 40, true},     {GgmlType::q8_0, 5, 80, 64, true},    {GgmlType::q4_0, 24, 48, 64, false},
    };
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto& kt = kernels();
    for (const Shape& s : shapes) {
        const int64_t lda = s.k + 3, ldc = s.n + 5;
        std::vector<uint8_t> weights;
        for (int64_t r = 0; r < s.n; ++r) {
            const auto row = randomRow(s.type, s.k, rng);
            weights.insert(weights.end(), row.begin(), row.end());
        }
        GgmlTensor w;
        w.type = s.type;
        w.nDims = 2;
        w.ne = {s.k, s.n, 1, 1};
        w.data = weights.data();
        w.bytes = int64_t(weights.size());
        std::vector<float> decoded(size_t(s.n * s.k)), a(size_t(s.rows * lda)), bias(size_t(s.n));
        for (int64_t r = 0; r < s.n; ++r) kt.toFloat(s.type, w.data + r * w.rowBytes(), decoded.data() + r * s.k, s.k);
        for (auto& v : a) v = normal(rng);
        for (auto& v : bias) v = normal(rng);
        // Each path the processor has, called directly so every one is checked whatever the
        // dispatch picks. Error bounds: float sums for the exact path; rounding both factors to
        // bfloat16 (tiles, or the AVX-512 BF16 products) moves each term by at most 2^-7 of itself; 8-bit blocks move each input by
        // at most half a level (its block's largest magnitude / 254), and so each weight that
        // is not stored in 8 bits (f16 weights are rounded to q8_0 blocks, scales as halves).
        enum class Path { exact, tiles, bf16, vnni };
        for (Path path : {Path::exact, Path::tiles, Path::bf16, Path::vnni}) {
            for (int threads : {1, 3, 8}) {
                const char* name = path == Path::exact   ? "exact"
                                   : path == Path::tiles ? "tiles"
                                   : path == Path::bf16  ? "bf16"
                                                         : "vnni";
                SCOPED_TRACE(ggmlTypeName(s.type) + " " + std::to_string(s.rows) + "x" + std::to_string(s.n) + "x" +
                             std::to_string(s.k) + " " + name + " threads " + std::to_string(threads));
                ThreadPool pool(threads);
                std::vector<float> c(size_t(s.rows * ldc), 1234.0f);
                const float* b = s.bias ? bias.data() : nullptr;
                if (path == Path::exact) {
                    matMul(pool, w, b, a.data(), s.rows, lda, c.data(), ldc);
                } else if (path == Path::tiles) {
                    if (!tileMatMul(pool, w, b, a.data(), s.rows, lda, c.data(), ldc)) continue;
                } else if (path == Path::bf16) {
                    if (!bf16MatMul(pool, w, b, a.data(), s.rows, lda, c.data(), ldc)) continue;
                } else if (!vnniMatMul(pool, w, b, a.data(), s.rows, lda, c.data(), ldc)) {
                    continue;
                }
                int bad = 0;
                for (int64_t m = 0; m < s.rows; ++m) {
                    for (int64_t j = 0; j < s.n; ++j) {
                        double sum = s.bias ? bias[size_t(j)] : 0.0, magnitude = std::fabs(sum), levels = 0.0;
                        for (int64_t b0 = 0; b0 < s.k; b0 += 32) {
                            double amax = 0.0, weights = 0.0, wmax = 0.0, inputs = 0.0;
                            for (int64_t i = b0; i < std::min(s.k, b0 + 32); ++i) {
                                const double x = a[size_t(m * lda + i)], wv = decoded[size_t(j * s.k + i)];
                                sum += x * wv;
                                magnitude += std::fabs(x * wv);
                                amax = std::max(amax, std::fabs(x));
                                weights += std::fabs(wv);
                                wmax = std::max(wmax, std::fabs(wv));
                                inputs += std::fabs(x);
                            }
                            levels += amax / 254.0 * weights;
                            if (s.type != GgmlType::q8_0) levels += wmax / 254.0 * inputs + amax / 254.0 * wmax / 254.0 * 32;
                        }
                        // Weights rounded here keep their block scales in half precision.
                        const double scaleRounding = s.type == GgmlType::q8_0 ? 1e-5 : 5e-4;
                        const double tolerance = path == Path::exact   ? 2e-5 * magnitude
                                                 : path != Path::vnni  ? 8e-3 * magnitude
                                                                       : 1.001 * levels + scaleRounding * magnitude;
                        if (std::fabs(c[size_t(m * ldc + j)] - sum) > tolerance + 1e-6 && bad++ < 3)
                            ADD_FAILURE() << "c[" << m << "][" << j << "] = " << c[size_t(m * ldc + j)] << ", expected " << sum;
                    }
                    // The gaps between output rows are never written.
                    for (int64_t j = s.n; j < ldc; ++j) EXPECT_EQ(c[size_t(m * ldc + j)], 1234.0f);
                }
                EXPECT_EQ(bad, 0);
            }
        }
    }
}

// `bfloat16` rounds to bfloat16 only: where the processor has neither the tile unit nor the
// AVX-512 BF16 products the product is the exact one bit for bit, and it never takes the
// 8-bit products, even for weights they accept.
TEST(MatrixOps, TheBfloat16PrecisionNeverTakesThe8BitProducts) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const GgmlType type : {GgmlType::q8_0, GgmlType::f16}) {
        SCOPED_TRACE(ggmlTypeName(type));
        const int64_t rows = 40, n = 64, k = 128;
        std::vector<uint8_t> weights;
        for (int64_t r = 0; r < n; ++r) {
            const auto row = randomRow(type, k, rng);
            weights.insert(weights.end(), row.begin(), row.end());
        }
        GgmlTensor w;
        w.type = type;
        w.nDims = 2;
        w.ne = {k, n, 1, 1};
        w.data = weights.data();
        w.bytes = int64_t(weights.size());
        std::vector<float> a(size_t(rows * k));
        for (auto& v : a) v = normal(rng);
        ThreadPool pool(3);
        auto product = [&](MatMulPrecision precision) {
            std::vector<float> c(size_t(rows * n));
            matMul(pool, w, nullptr, a.data(), rows, k, c.data(), n, precision);
            return c;
        };
        const auto exact = product(MatMulPrecision::exact);
        const auto rounded = product(MatMulPrecision::bfloat16);
        if (!tilesAvailable() && !bf16DotAvailable()) {
            EXPECT_EQ(rounded, exact);
        }
        if (bf16DotAvailable()) {
            std::vector<float> c(size_t(rows * n));
            ASSERT_TRUE(bf16MatMul(pool, w, nullptr, a.data(), rows, k, c.data(), n));
            EXPECT_EQ(rounded, c);
        }
        if (vnniAvailable()) {
            const auto eightBit = product(MatMulPrecision::reduced);
            EXPECT_NE(eightBit, exact);
            EXPECT_NE(eightBit, rounded);
        }
    }
}

}  // namespace
}  // namespace mb::ggml
