#include "RandomRows.h"
#include "runtimes/ggml/Bf16MatMul.h"
#include "runtimes/ggml/ByteMatMul.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/TileMatMul.h"
#include "runtimes/ggml/VnniMatMul.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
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
        // is not stored in 8 bits (f16 weights are rounded to q8_0 blocks, scales as halves); the
        // AVX2 byte products' inputs have half as many levels (largest magnitude / 126).
        enum class Path { exact, tiles, bf16, vnni, bytes };
        for (Path path : {Path::exact, Path::tiles, Path::bf16, Path::vnni, Path::bytes}) {
            for (int threads : {1, 3, 8}) {
                const char* name = path == Path::exact   ? "exact"
                                   : path == Path::tiles ? "tiles"
                                   : path == Path::bf16  ? "bf16"
                                   : path == Path::vnni  ? "vnni"
                                                         : "bytes";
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
                } else if (path == Path::vnni) {
                    if (!vnniMatMul(pool, w, b, a.data(), s.rows, lda, c.data(), ldc)) continue;
                } else if (!byteMatMul(pool, w, b, a.data(), s.rows, lda, c.data(), ldc)) {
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
                            levels += amax / (path == Path::bytes ? 126.0 : 254.0) * weights;
                            if (s.type != GgmlType::q8_0) levels += wmax / 254.0 * inputs + amax / 254.0 * wmax / 254.0 * 32;
                        }
                        // Weights rounded here keep their block scales in half precision.
                        const double scaleRounding = s.type == GgmlType::q8_0 ? 1e-5 : 5e-4;
                        const double tolerance = path == Path::exact   ? 2e-5 * magnitude
                                                 : path == Path::tiles || path == Path::bf16 ? 8e-3 * magnitude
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

// A product's outputs are the same bit for bit at any thread count, on each precision's path:
// a split that followed the threads changed OpenBLAS's sums (its Haswell kernels sum an output
// by the width of the call), and with them a model's tokens.
TEST(MatrixOps, ProductsAreTheSameAtAnyThreadCount) {
    constexpr int64_t rows = 300, n = 512, k = 256;
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const RandomMatrix weights = randomMatrix(GgmlType::f16, n, k, rng);
    const GgmlTensor& w = weights.tensor;
    std::vector<float> a(static_cast<size_t>(rows * k)), bias(static_cast<size_t>(n));
    for (auto& v : a) v = normal(rng);
    for (auto& v : bias) v = normal(rng);
    for (const auto& [name, precision] : {std::pair{"exact", MatMulPrecision::exact},
                                          std::pair{"reduced", MatMulPrecision::reduced},
                                          std::pair{"bfloat16", MatMulPrecision::bfloat16}}) {
        std::vector<float> single;
        for (int threads : {1, 2, 3, 4, 6, 8}) {
            SCOPED_TRACE(std::string(name) + " threads " + std::to_string(threads));
            ThreadPool pool(threads);
            std::vector<float> c(size_t(rows * n));
            matMul(pool, w, bias.data(), a.data(), rows, k, c.data(), n, precision);
            if (single.empty()) single = c;
            size_t differ = 0;
            for (size_t i = 0; i < c.size(); ++i) differ += std::memcmp(&c[i], &single[i], sizeof(float)) != 0;
            EXPECT_EQ(differ, 0u) << "outputs differ from one thread's";
        }
    }
}

// A product whose rows are handed out from the last one writes every output, each the same
// bit for bit as in the forward order, at any thread count and over a batch of products.
TEST(MatrixOps, RowsHandedOutBackwardsGiveTheSameOutputs) {
    std::mt19937 rng(4);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const RandomMatrix first = randomMatrix(GgmlType::f16, 1000, 64, rng), second = randomMatrix(GgmlType::f32, 77, 64, rng);
    std::vector<float> x(64), bias(1000);
    for (auto& v : x) v = normal(rng);
    for (auto& v : bias) v = normal(rng);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ThreadPool pool(threads);
        std::vector<float> forward(1077, NAN), backward(1077, NAN);
        for (auto [order, y] : {std::pair{RowOrder::forward, forward.data()}, std::pair{RowOrder::backward, backward.data()}}) {
            const MatVecJob jobs[] = {{&first.tensor, bias.data(), x.data(), y}, {&second.tensor, nullptr, x.data(), y + 1000}};
            matVecBatch(pool, jobs, 2, order);
        }
        for (size_t i = 0; i < forward.size(); ++i) {
            ASSERT_FALSE(std::isnan(backward[i])) << "output " << i << " not written";
            EXPECT_EQ(std::memcmp(&forward[i], &backward[i], sizeof(float)), 0) << "output " << i;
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
        // The 8-bit products themselves, asked for directly: where the processor has tiles,
        // `reduced` takes the tiles as `bfloat16` does.
        std::vector<float> eightBit(size_t(rows * n));
        if (vnniMatMul(pool, w, nullptr, a.data(), rows, k, eightBit.data(), n)) {
            EXPECT_NE(eightBit, exact);
            EXPECT_NE(eightBit, rounded);
        }
    }
}

}  // namespace
}  // namespace mb::ggml

namespace mb::ggml {
namespace {

// Several outputs of one input in one bfloat16 pass, each with its own ending (stored, added to
// what its output held, through gelu), against double sums of the rounded factors: a fault in
// the packing, the row and output tails, the slices of a long input or an ending shows as an
// error far above the float sums' rounding. Output widths of 5, 3 and 1 vectors take uneven
// kernel passes; 37 rows end in a partial pass; 1088 inputs take two slices.
TEST(MatrixOps, OnePassOfBfloat16ProductsEndsEachOutputItsOwnWay) {
    if (!bf16DotAvailable()) GTEST_SKIP() << "this processor has no AVX-512 BF16 products";
    std::mt19937 rng(23);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const int64_t k : {96, 1088}) {
        const int64_t rows = 37, lda = k + 7;
        const int64_t widths[] = {80, 48, 16};
        const ProductEpilogue endings[] = {ProductEpilogue::store, ProductEpilogue::accumulate, ProductEpilogue::gelu};
        std::vector<float> a(size_t(rows * lda));
        for (auto& v : a) v = normal(rng);
        std::vector<std::vector<uint8_t>> weights(3);
        std::vector<std::vector<float>> decoded(3), bias(3), held(3), c(3);
        std::vector<GgmlTensor> w(3);
        std::vector<ProductOutput> outputs;
        for (int o = 0; o < 3; ++o) {
            const int64_t n = widths[o], ldc = n + 3;
            for (int64_t r = 0; r < n; ++r) {
                const auto row = randomRow(GgmlType::f16, k, rng);
                weights[size_t(o)].insert(weights[size_t(o)].end(), row.begin(), row.end());
            }
            w[size_t(o)].type = GgmlType::f16;
            w[size_t(o)].nDims = 2;
            w[size_t(o)].ne = {k, n, 1, 1};
            w[size_t(o)].data = weights[size_t(o)].data();
            w[size_t(o)].bytes = int64_t(weights[size_t(o)].size());
            decoded[size_t(o)].resize(size_t(n * k));
            for (int64_t r = 0; r < n; ++r)
                kernels().toFloat(GgmlType::f16, w[size_t(o)].data + r * w[size_t(o)].rowBytes(),
                                  decoded[size_t(o)].data() + r * k, k);
            bias[size_t(o)].resize(size_t(n));
            for (auto& v : bias[size_t(o)]) v = normal(rng);
            held[size_t(o)].resize(size_t(rows * ldc));
            for (auto& v : held[size_t(o)]) v = normal(rng);
            c[size_t(o)] = held[size_t(o)];
            outputs.push_back({&w[size_t(o)], o == 2 ? nullptr : bias[size_t(o)].data(), c[size_t(o)].data(), ldc,
                               endings[o]});
        }
        ThreadPool pool(3);
        ASSERT_TRUE(bf16Products(pool, a.data(), rows, lda, outputs.data(), 3));
        for (int o = 0; o < 3; ++o) {
            SCOPED_TRACE("k " + std::to_string(k) + " output " + std::to_string(o));
            const int64_t n = widths[o], ldc = n + 3;
            int bad = 0;
            for (int64_t m = 0; m < rows; ++m) {
                for (int64_t j = 0; j < ldc; ++j) {
                    const float got = c[size_t(o)][size_t(m * ldc + j)];
                    const float before = held[size_t(o)][size_t(m * ldc + j)];
                    if (j >= n) {
                        EXPECT_EQ(got, before);  // the gaps between rows are never written
                        continue;
                    }
                    double sum = o == 2 ? 0.0 : bias[size_t(o)][size_t(j)], magnitude = std::fabs(sum);
                    for (int64_t i = 0; i < k; ++i) {
                        const double term = bf16Rounded(a[size_t(m * lda + i)]) * bf16Rounded(decoded[size_t(o)][size_t(j * k + i)]);
                        sum += term;
                        magnitude += std::fabs(term);
                    }
                    double expected = sum;
                    if (endings[o] == ProductEpilogue::accumulate) expected += before;
                    if (endings[o] == ProductEpilogue::gelu) expected = 0.5 * sum * (1.0 + std::erf(sum / std::sqrt(2.0)));
                    if (std::fabs(got - expected) > 2e-5 * (magnitude + std::fabs(before)) + 1e-5 && bad++ < 3)
                        ADD_FAILURE() << "c[" << m << "][" << j << "] = " << got << ", expected " << expected;
                }
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

}  // namespace
}  // namespace mb::ggml
