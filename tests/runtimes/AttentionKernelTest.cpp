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

using Attention = void (*)(ThreadPool&, const float*, int64_t, const float*, int64_t, const float*, int64_t, float*,
                          int64_t, int64_t, int, int);

// Queries, keys and values side by side in rows of `ld` floats, as the networks keep them.
struct Inputs {
    int rows, heads, hd;
    int64_t d, ld, ldo;
    std::vector<float> qkv;
};

Inputs randomInputs(int rows, int heads, int hd, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Inputs in{rows, heads, hd, int64_t(heads) * hd, 3 * int64_t(heads) * hd + 5, int64_t(heads) * hd + 3, {}};
    in.qkv.resize(size_t(rows * in.ld));
    for (float& x : in.qkv) x = 0.5f * normal(rng);
    return in;
}

// Attention in double; with `rounded` the queries, keys, values and the softmax weights before
// their division by the sum are rounded to bfloat16 first, as the bfloat16 kernel rounds them.
// The gaps between output rows keep -7.
std::vector<float> reference(const Inputs& in, bool rounded) {
    std::vector<float> r(in.qkv);
    if (rounded) std::transform(r.begin(), r.end(), r.begin(), bf16Rounded);
    const auto weight = [&](double w) { return rounded ? double(bf16Rounded(float(w))) : w; };
    const int64_t d = in.d, ld = in.ld;
    std::vector<float> expected(size_t(in.rows * in.ldo), -7.0f);
    for (int h = 0; h < in.heads; ++h) {
        for (int i = 0; i < in.rows; ++i) {
            std::vector<double> s(static_cast<size_t>(in.rows));
            double top = -1e300, sum = 0;
            for (int j = 0; j < in.rows; ++j) {
                double dot = 0;
                for (int c = 0; c < in.hd; ++c) dot += double(r[size_t(i * ld + h * in.hd + c)]) * r[size_t(j * ld + d + h * in.hd + c)];
                top = std::max(top, s[size_t(j)] = dot);
            }
            for (double& x : s) sum += (x = std::exp(x - top));
            for (int c = 0; c < in.hd; ++c) {
                double o = 0;
                for (int j = 0; j < in.rows; ++j) o += weight(s[size_t(j)]) / sum * r[size_t(j * ld + 2 * d + h * in.hd + c)];
                expected[size_t(i * in.ldo + h * in.hd + c)] = float(o);
            }
        }
    }
    return expected;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    return worst;
}

// Rows and head widths that leave every remainder of the blocked kernels (rows not a multiple of
// 4, 16 or 32, an odd number of keys, fewer than 4 key groups and several sweeps of keys, head
// widths of 1 to 4 vectors and 4 plus 1) agree with a plain double computation, whichever path
// the processor takes: the float form closely, the bfloat16 form within its rounding.
TEST(AttentionKernel, MatchesAPlainComputationForAnyShape) {
    for (const auto& [form, attend, bound] :
         {std::tuple{"float", Attention(attention), 1e-5}, {"bfloat16", Attention(attentionBf16), 2e-2}}) {
        SCOPED_TRACE(form);
        ThreadPool pool(3);
        std::mt19937 rng(9);
        for (const auto& [rows, heads, hd] : {std::tuple{1, 1, 16}, {5, 2, 32}, {37, 3, 48}, {70, 2, 64}, {131, 1, 80}}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, head width " + std::to_string(hd));
            const Inputs in = randomInputs(rows, heads, hd, rng);
            std::vector<float> out(size_t(rows * in.ldo), -7.0f);
            attend(pool, in.qkv.data(), in.ld, in.qkv.data() + in.d, in.ld, in.qkv.data() + 2 * in.d, in.ld, out.data(),
                   in.ldo, rows, heads, hd);
            EXPECT_LT(largestDifference(out, reference(in, false)), bound);
        }
    }
}

#if defined(__x86_64__)
// The bfloat16 blocks equal the double computation on bfloat16-rounded inputs and weights on every
// remainder of their blocks: odd row counts (a key pair of one), fewer rows than one
// group of keys or one block of queries, head widths of 1, 2, 3 and 4 + 2 vectors, and keys
// that end within the softmax's last sweep of eight vectors (100 of 128) or past one (131). A
// head width they do not take leaves the output alone.
TEST(AttentionKernel, TheBfloat16BlocksMatchRoundedInputsInDouble) {
    if (!cpuPlan().bf16Dot) GTEST_SKIP() << "this processor has no AVX-512 BF16 products";
    ThreadPool pool(3);
    std::mt19937 rng(11);
    for (const auto& [rows, heads, hd] :
         {std::tuple{1, 1, 32}, {5, 2, 32}, {37, 3, 64}, {70, 2, 96}, {100, 2, 64}, {131, 1, 64}, {20, 2, 48}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, head width " + std::to_string(hd));
        const Inputs in = randomInputs(rows, heads, hd, rng);
        std::vector<float> out(size_t(rows * in.ldo), -7.0f);
        const bool taken = detail::attentionBf16Avx512(pool, in.qkv.data(), in.ld, in.qkv.data() + in.d, in.ld,
                                                       in.qkv.data() + 2 * in.d, in.ld, out.data(), in.ldo, rows,
                                                       heads, hd);
        if (hd % 32 != 0) {
            EXPECT_FALSE(taken);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == -7.0f; }));
            continue;
        }
        ASSERT_TRUE(taken);
        // A weight that the float scores and exponential put on the other side of a rounding step
        // than the double ones moves an output by its share times the value over 256: with these
        // inputs a few 1e-4 at most, where a wrong key, row or pair would be off by tenths.
        EXPECT_LT(largestDifference(out, reference(in, true)), 5e-4);
    }
}
#endif

// The two steps give attentionBf16's bits for any split of the rows: keys and values laid out in
// pieces, last first, into words that held garbage (a group of 16 keys across pieces, an odd
// last row's value pair), queries attended in pieces of other sizes.
TEST(AttentionKernel, TheBfloat16StepsGiveTheWholeKernelsBitsForAnySplit) {
    if (!attentionBf16Steps(64)) GTEST_SKIP() << "attentionBf16 takes no bfloat16 steps here";
    ThreadPool pool(3);
    std::mt19937 rng(13);
    for (const auto& [rows, heads, hd, piece] : {std::tuple{5, 2, 32, 2}, {37, 3, 64, 6}, {70, 2, 96, 4}, {131, 1, 64, 20}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, head width " + std::to_string(hd) + ", pieces of " + std::to_string(piece));
        const Inputs in = randomInputs(rows, heads, hd, rng);
        const float *q = in.qkv.data(), *k = q + in.d, *v = q + 2 * in.d;
        std::vector<float> whole(size_t(rows * in.ldo), -7.0f), split = whole;
        attentionBf16(pool, q, in.ld, k, in.ld, v, in.ld, whole.data(), in.ldo, rows, heads, hd);
        std::vector<uint32_t> words(size_t(bf16KeyValueWords(rows, heads, hd) + 16), 0x7fc0ffffu);
        uint32_t* const kv = words.data() + (-reinterpret_cast<uintptr_t>(words.data()) / 4) % 16;
        for (int64_t r0 = (rows - 1) / piece * piece; r0 >= 0; r0 -= piece)
            layBf16KeyValues(k, in.ld, v, in.ld, rows, heads, hd, r0, std::min<int64_t>(rows, r0 + piece), kv);
        for (int64_t i0 = 0; i0 < rows; i0 += piece + 3)
            attendBf16Rows(q, in.ld, kv, rows, heads, hd, i0, std::min<int64_t>(rows, i0 + piece + 3), split.data(), in.ldo);
        EXPECT_EQ(split, whole);
    }
}

}  // namespace
}  // namespace mb::ggml
