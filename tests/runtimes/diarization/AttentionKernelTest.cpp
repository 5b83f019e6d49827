#include "DiarizationTestSupport.h"

#include "runtimes/ggml/AttentionKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace mb {
namespace {

using Attention = void (*)(ggml::ThreadPool&, const float*, int64_t, const float*, int64_t, const float*, int64_t,
                          float*, int64_t, int64_t, int, int);

// Rows and head widths that leave every remainder of the blocked kernels (rows not a multiple of
// 4, 16 or 32, an odd number of keys, fewer than 4 key groups and several sweeps of keys, head
// widths of 1 to 4 vectors and 4 plus 1) agree with a plain double computation, whichever path
// the processor takes: the float form closely, the bfloat16 form within its rounding.
TEST(AttentionKernelTest, MatchesAPlainComputationForAnyShape) {
    for (const auto& [form, attend, bound] : {std::tuple{"float", Attention(ggml::attention), 1e-5},
                                              {"bfloat16", Attention(ggml::attentionBf16), 2e-2}}) {
        SCOPED_TRACE(form);
        ggml::ThreadPool pool(3);
        std::mt19937 rng(9);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (const auto& [rows, heads, hd] : {std::tuple{1, 1, 16}, {5, 2, 32}, {37, 3, 48}, {70, 2, 64}, {131, 1, 80}}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, head width " + std::to_string(hd));
            const int64_t d = int64_t(heads) * hd, ld = 3 * d + 5;
            std::vector<float> qkv(size_t(rows * ld));
            for (float& x : qkv) x = 0.5f * normal(rng);
            std::vector<float> out(size_t(rows * (d + 3)), -7.0f), expected(out.size(), -7.0f);
            attend(pool, qkv.data(), ld, qkv.data() + d, ld, qkv.data() + 2 * d, ld, out.data(), d + 3, rows, heads, hd);
            for (int h = 0; h < heads; ++h) {
                for (int i = 0; i < rows; ++i) {
                    std::vector<double> s(static_cast<size_t>(rows));
                    double top = -1e300, sum = 0;
                    for (int j = 0; j < rows; ++j) {
                        double dot = 0;
                        for (int c = 0; c < hd; ++c) dot += double(qkv[size_t(i * ld + h * hd + c)]) * qkv[size_t(j * ld + d + h * hd + c)];
                        s[size_t(j)] = dot;
                        top = std::max(top, dot);
                    }
                    for (double& x : s) sum += (x = std::exp(x - top));
                    for (int c = 0; c < hd; ++c) {
                        double o = 0;
                        for (int j = 0; j < rows; ++j) o += s[size_t(j)] / sum * qkv[size_t(j * ld + 2 * d + h * hd + c)];
                        expected[size_t(i * (d + 3) + h * hd + c)] = float(o);
                    }
                }
            }
            EXPECT_LT(test::absoluteError(out, expected), bound);
        }
    }
}

}  // namespace
}  // namespace mb
