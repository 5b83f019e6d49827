#include "RandomRows.h"
#include "runtimes/ggml/ByteMatMul.h"
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace mb::ggml {
namespace {

using Product = std::function<bool(ThreadPool&, const GgmlTensor&, const float*, const float*, int64_t, int64_t,
                                   float*, int64_t, ProductEpilogue, ProductSplit)>;

// Random q8_0 weights of n rows of k inputs, and the tensor over them.
struct Weights {
    std::vector<uint8_t> bytes;
    GgmlTensor w;
    Weights(int64_t n, int64_t k, std::mt19937& rng) {
        for (int64_t r = 0; r < n; ++r) {
            const auto row = randomRow(GgmlType::q8_0, k, rng);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
        w.type = GgmlType::q8_0;
        w.nDims = 2;
        w.ne = {k, n, 1, 1};
        w.data = bytes.data();
        w.bytes = int64_t(bytes.size());
    }
};

// Each epilogue equals the stored product followed by the step it stands for (the same float
// operations, so exactly), on every tile the kernels have: partial row tiles, one- and
// two-vector passes, outputs that are not the whole row of c, and the gaps between rows untouched.
TEST(FusedProducts, EachEpilogueIsTheProductThenItsStep) {
    const std::pair<const char*, Product> paths[] = {{"vnni", vnniMatMulFused}, {"bytes", byteMatMul}};
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto& kt = kernels();
    for (const auto& [rows, n, k] : {std::tuple{17, 48, 64}, {38, 40, 96}}) {
        const Weights weights(n, k, rng);
        const GgmlTensor& w = weights.w;
        const int64_t lda = k + 1, ldc = n + 3;
        std::vector<float> a(static_cast<size_t>(rows * lda)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
        for (auto* v : {&a, &bias, &start})
            for (float& x : *v) x = normal(rng);
        ThreadPool pool(3);
        for (const auto& [name, product] : paths) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" + std::to_string(k));
            std::vector<float> stored = start;
            if (!product(pool, w, bias.data(), a.data(), rows, lda, stored.data(), ldc, ProductEpilogue::store,
                         ProductSplit::panelPerThread)) continue;
            for (ProductEpilogue e : {ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                std::vector<float> c = start, expected = start;
                ASSERT_TRUE(product(pool, w, bias.data(), a.data(), rows, lda, c.data(), ldc, e, ProductSplit::panelPerThread));
                for (int64_t r = 0; r < rows; ++r) {
                    float* row = expected.data() + r * ldc;
                    if (e == ProductEpilogue::accumulate) {
                        kt.add(row, stored.data() + r * ldc, n);
                    } else {
                        std::copy(stored.begin() + r * ldc, stored.begin() + r * ldc + n, row);
                        kt.gelu(row, n);
                    }
                }
                EXPECT_EQ(c, expected) << (e == ProductEpilogue::gelu ? "gelu" : "accumulate");
            }
        }
    }
}

// Shared panels give every output bit for bit as one panel a thread on one thread does, at any
// thread count, with every epilogue: several panels, blocks of rows with a partial last one,
// outputs that are not the whole row of c, and the gaps between rows untouched.
TEST(FusedProducts, SharedPanelsGiveTheSameResultsAtAnyThreadCount) {
    const std::pair<const char*, Product> paths[] = {{"vnni", vnniMatMulFused}, {"bytes", byteMatMul}};
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const auto& [rows, n, k] : {std::tuple{77, 320, 96}, {16, 64, 64}, {203, 160, 256}}) {
        const Weights weights(n, k, rng);
        const int64_t lda = k + 3, ldc = n + 5;
        std::vector<float> a(static_cast<size_t>(rows * lda)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
        for (auto* v : {&a, &bias, &start})
            for (float& x : *v) x = normal(rng);
        for (const auto& [name, product] : paths) {
            for (ProductEpilogue e : {ProductEpilogue::store, ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" +
                             std::to_string(k) + " epilogue " + std::to_string(int(e)));
                ThreadPool single(1);
                std::vector<float> expected = start;
                if (!product(single, weights.w, bias.data(), a.data(), rows, lda, expected.data(), ldc, e,
                             ProductSplit::panelPerThread))
                    break;
                for (const int threads : {1, 3, 8}) {
                    ThreadPool pool(threads);
                    std::vector<float> c = start;
                    ASSERT_TRUE(product(pool, weights.w, bias.data(), a.data(), rows, lda, c.data(), ldc, e,
                                        ProductSplit::sharedPanels));
                    EXPECT_EQ(c, expected) << threads << " threads";
                }
            }
        }
    }
}

}  // namespace
}  // namespace mb::ggml
