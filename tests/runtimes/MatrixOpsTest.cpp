#include "RandomRows.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/TileMatMul.h"

#include <gtest/gtest.h>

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

// Every product against a double-precision sum of the same decoded weights, on both
// precisions. The shapes cover partial row tiles, an odd number of output groups, a
// single group, strided inputs and outputs, and shapes the tile unit refuses (outputs
// not a multiple of 16, inputs not a multiple of 32), which must still come out right.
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
        for (MatMulPrecision precision : {MatMulPrecision::exact, MatMulPrecision::bfloat16}) {
            // Rounding both factors to bfloat16 moves each term by at most 2^-7 of itself.
            const bool reduced = precision == MatMulPrecision::bfloat16 && tilesAvailable();
            const double tolerance = reduced ? 8e-3 : 2e-5;
            for (int threads : {1, 3, 8}) {
                SCOPED_TRACE(ggmlTypeName(s.type) + " " + std::to_string(s.rows) + "x" + std::to_string(s.n) + "x" +
                             std::to_string(s.k) + (reduced ? " bfloat16" : " exact") + " threads " +
                             std::to_string(threads));
                ThreadPool pool(threads);
                std::vector<float> c(size_t(s.rows * ldc), 1234.0f), scratch;
                matMul(pool, w, s.bias ? bias.data() : nullptr, a.data(), s.rows, lda, c.data(), ldc, scratch, precision);
                int bad = 0;
                for (int64_t m = 0; m < s.rows; ++m) {
                    for (int64_t j = 0; j < s.n; ++j) {
                        double sum = s.bias ? bias[size_t(j)] : 0.0, magnitude = std::fabs(sum);
                        for (int64_t i = 0; i < s.k; ++i) {
                            const double t = double(a[size_t(m * lda + i)]) * decoded[size_t(j * s.k + i)];
                            sum += t;
                            magnitude += std::fabs(t);
                        }
                        if (std::fabs(c[size_t(m * ldc + j)] - sum) > tolerance * magnitude + 1e-6 && bad++ < 3)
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

}  // namespace
}  // namespace mb::ggml
