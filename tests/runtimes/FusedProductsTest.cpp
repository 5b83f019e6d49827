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
                                   float*, int64_t, ProductEpilogue)>;

// Each epilogue equals the stored product followed by the step it stands for (the same float
// operations, so exactly), on every tile the kernels have: partial row tiles, one- and
// two-vector passes, outputs that are not the whole row of c, and the gaps between rows untouched.
TEST(FusedProducts, EachEpilogueIsTheProductThenItsStep) {
    const std::pair<const char*, Product> paths[] = {{"vnni", vnniMatMulFused}, {"bytes", byteMatMul}};
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto& kt = kernels();
    for (const auto& [rows, n, k] : {std::tuple{17, 48, 64}, {38, 40, 96}}) {
        std::vector<uint8_t> weights;
        for (int64_t r = 0; r < n; ++r) {
            const auto row = randomRow(GgmlType::q8_0, k, rng);
            weights.insert(weights.end(), row.begin(), row.end());
        }
        GgmlTensor w;
        w.type = GgmlType::q8_0;
        w.nDims = 2;
        w.ne = {k, n, 1, 1};
        w.data = weights.data();
        w.bytes = int64_t(weights.size());
        const int64_t lda = k + 1, ldc = n + 3;
        std::vector<float> a(static_cast<size_t>(rows * lda)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
        for (auto* v : {&a, &bias, &start})
            for (float& x : *v) x = normal(rng);
        ThreadPool pool(3);
        for (const auto& [name, product] : paths) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" + std::to_string(k));
            std::vector<float> stored = start;
            if (!product(pool, w, bias.data(), a.data(), rows, lda, stored.data(), ldc, ProductEpilogue::store)) continue;
            for (ProductEpilogue e : {ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                std::vector<float> c = start, expected = start;
                ASSERT_TRUE(product(pool, w, bias.data(), a.data(), rows, lda, c.data(), ldc, e));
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

}  // namespace
}  // namespace mb::ggml
