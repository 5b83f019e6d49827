#include "RandomRows.h"
#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/CpuPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace mb::ggml {
namespace {

// The bfloat16 attention equals a double computation with the queries, keys, values and the
// softmax weights before their division by the sum rounded to bfloat16 (a weight the float
// exponential puts on the other side of a rounding step is what the bound allows for) on every
// remainder of its
// blocks: odd row counts (a key pair of one), fewer rows than one group of keys or one block of
// queries, head widths of 1, 2, 3 and 4 + 2 vectors; the gaps between output rows untouched.
// A head width it does not take leaves the output alone.
TEST(AttentionBf16, MatchesRoundedInputsInDoubleForAnyShape) {
    if (!cpuPlan().bf16Dot) GTEST_SKIP() << "this processor has no AVX-512 BF16 products";
    ThreadPool pool(3);
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const auto& [rows, heads, hd] :
         {std::tuple{1, 1, 32}, {5, 2, 32}, {37, 3, 64}, {70, 2, 96}, {131, 1, 64}, {20, 2, 48}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, head width " + std::to_string(hd));
        const int64_t d = int64_t(heads) * hd, ld = 3 * d + 5, ldo = d + 3;
        std::vector<float> qkv(size_t(rows * ld));
        for (float& x : qkv) x = 0.5f * normal(rng);
        std::vector<float> out(size_t(rows * ldo), -7.0f);
        const bool taken = detail::attentionBf16Avx512(pool, qkv.data(), ld, qkv.data() + d, ld, qkv.data() + 2 * d, ld,
                                                       out.data(), ldo, rows, heads, hd);
        if (hd % 32 != 0) {
            EXPECT_FALSE(taken);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == -7.0f; }));
            continue;
        }
        ASSERT_TRUE(taken);
        std::vector<float> r(qkv.size());
        std::transform(qkv.begin(), qkv.end(), r.begin(), bf16Rounded);
        std::vector<float> expected(out.size(), -7.0f);
        for (int h = 0; h < heads; ++h) {
            for (int i = 0; i < rows; ++i) {
                std::vector<double> s(static_cast<size_t>(rows));
                double top = -1e300, sum = 0;
                for (int j = 0; j < rows; ++j) {
                    double dot = 0;
                    for (int c = 0; c < hd; ++c) dot += double(r[size_t(i * ld + h * hd + c)]) * r[size_t(j * ld + d + h * hd + c)];
                    top = std::max(top, s[size_t(j)] = dot);
                }
                for (double& x : s) sum += (x = std::exp(x - top));
                for (int c = 0; c < hd; ++c) {
                    double o = 0;
                    for (int j = 0; j < rows; ++j) o += double(bf16Rounded(float(s[size_t(j)]))) / sum * r[size_t(j * ld + 2 * d + h * hd + c)];
                    expected[size_t(i * ldo + h * hd + c)] = float(o);
                }
            }
        }
        double worst = 0;
        for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - expected[i])));
        EXPECT_LT(worst, 1e-4);
    }
}

}  // namespace
}  // namespace mb::ggml
