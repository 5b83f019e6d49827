#include "runtimes/ggml/AffineMatMul.h"
#include "runtimes/ggml/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mb {
namespace {

using ggml::AffineMatrix;
using ggml::MatMulPrecision;

uint16_t bf16(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return uint16_t((u + 0x7FFF + ((u >> 16) & 1)) >> 16);
}

struct RandomMatrix {
    std::vector<uint8_t> codes;
    std::vector<uint16_t> scales, biases;
    AffineMatrix m;
    RandomMatrix(int64_t rows, int64_t cols, std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_real_distribution<float> u(0.5f, 1.5f);
        codes.resize(size_t(rows * cols / 2));
        for (auto& c : codes) c = uint8_t(byte(rng));
        for (int64_t i = 0; i < rows * cols / 64; ++i) {
            scales.push_back(bf16(0.01f * u(rng)));
            biases.push_back(bf16(-0.075f * u(rng)));
        }
        m.codes = codes.data();
        m.scales = reinterpret_cast<const uint8_t*>(scales.data());
        m.biases = reinterpret_cast<const uint8_t*>(biases.data());
        m.rows = rows;
        m.cols = cols;
    }
};

// a w^T in double from the rows decoded to floats, and its largest magnitude.
std::pair<std::vector<float>, double> decodedProduct(const AffineMatrix& w, const std::vector<float>& a, int64_t rows) {
    std::vector<float> expected(size_t(rows * w.rows)), row(size_t(w.cols));
    double scale = 0.0;
    for (int64_t n = 0; n < w.rows; ++n) {
        ggml::affineRow(w, n, row.data());
        for (int64_t r = 0; r < rows; ++r) {
            double s = 0.0;
            for (int64_t k = 0; k < w.cols; ++k) s += double(row[size_t(k)]) * double(a[size_t(r * w.cols + k)]);
            expected[size_t(r * w.rows + n)] = float(s);
            scale = std::max(scale, std::fabs(s));
        }
    }
    return {expected, scale};
}

// Every path of the 4-bit products agrees with the rows decoded to floats: the float ones
// to rounding, the 8-bit ones within their input rounding; for single rows, short and long
// batches, outputs that are not a multiple of the vector width, and rows whose groups end
// unpaired or part-way through a block of sixteen; and long batches whose last pass takes fewer
// input rows (2 or 4 of 6) or fewer vectors of outputs than the kernels hold (the three
// threads' panels of 5 and 7 blocks of 16 outputs, 5 of 8).
TEST(AffineMatMul, ProductsMatchTheDecodedRows) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ggml::ThreadPool pool(3);
    for (const auto& [outputs, inputs, rows] : {std::tuple{48, 128, 1}, {40, 192, 3}, {64, 256, 5}, {32, 1024, 2}, {33, 320, 1}, {16, 2560, 2}, {24, 128, 17}, {256, 512, 33},
                                                {40, 192, 18}, {80, 320, 28}, {112, 256, 22}}) {
        RandomMatrix w(outputs, inputs, rng);
        std::vector<float> a(size_t(rows * inputs));
        for (float& v : a) v = normal(rng);
        const auto [expected, scale] = decodedProduct(w.m, a, rows);
        for (const auto& [precision, bound] : {std::pair{MatMulPrecision::exact, 1e-5}, {MatMulPrecision::reduced, 2e-4}}) {
            std::vector<float> c(size_t(rows * outputs), NAN);
            ggml::affineMatMul(pool, w.m, a.data(), rows, inputs, c.data(), outputs, precision);
            double worst = 0.0;
            for (size_t i = 0; i < c.size(); ++i) worst = std::max(worst, std::fabs(double(c[i]) - expected[i]) / scale);
            EXPECT_LT(worst, bound) << outputs << "x" << inputs << " times " << rows << " rows, "
                                    << (precision == MatMulPrecision::exact ? "exact" : "reduced on " + ggml::affineProductPath());
        }
    }
}

// The largest codes times the largest levels and residuals of either sign, which the byte
// products sum in 16 bits for a while and the products without VNNI carry in one 16-bit word
// (256 times the level plus the residual): every input row alike (all 1, all -1) or rounding to a
// residual of half a level (125.5 of 127 beside a 1), in a batch long enough for the long form.
TEST(AffineMatMul, TheLargestCodesAndLevelsStayInRange) {
    std::mt19937 rng(3);
    ggml::ThreadPool pool(2);
    constexpr int64_t kOutputs = 16, kInputs = 512, kRows = 16;
    RandomMatrix w(kOutputs, kInputs, rng);
    std::fill(w.codes.begin(), w.codes.end(), uint8_t(0xFF));
    const float halfLevel = 125.5f / 127.0f;
    const float patterns[][2] = {{1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, halfLevel}, {-1.0f, -halfLevel}};
    std::vector<float> a(size_t(kRows * kInputs));
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t k = 0; k < kInputs; ++k) a[size_t(r * kInputs + k)] = patterns[r % 4][k % 64 != 0];
    const auto [expected, scale] = decodedProduct(w.m, a, kRows);
    std::vector<float> c(size_t(kRows * kOutputs), NAN);
    ggml::affineMatMul(pool, w.m, a.data(), kRows, kInputs, c.data(), kOutputs, MatMulPrecision::reduced);
    for (size_t i = 0; i < c.size(); ++i)
        EXPECT_LT(std::fabs(double(c[i]) - expected[i]) / scale, 2e-4)
            << "row " << i / kOutputs << " on " << ggml::affineProductPath();
}

// A prompt's long products run in pieces of input rows as well as panels of outputs, a panel's
// pieces on any thread once every panel is taken (more threads than panels here): every output
// is the same at any thread count, and right for rows past the first piece and in a last piece
// shorter than the others (203 rows).
TEST(AffineMatMul, LongProductsAreTheSameAtAnyThreadCount) {
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    constexpr int64_t kOutputs = 64, kInputs = 256, kRows = 203;
    RandomMatrix w(kOutputs, kInputs, rng);
    std::vector<float> a(size_t(kRows * kInputs));
    for (float& v : a) v = normal(rng);
    const auto [expected, scale] = decodedProduct(w.m, a, kRows);
    std::vector<float> first;
    for (int threads : {1, 3, 8}) {
        ggml::ThreadPool pool(threads);
        std::vector<float> c(size_t(kRows * kOutputs), NAN);
        ggml::affineMatMul(pool, w.m, a.data(), kRows, kInputs, c.data(), kOutputs, MatMulPrecision::reduced);
        double worst = 0.0;
        for (size_t i = 0; i < c.size(); ++i) worst = std::max(worst, std::fabs(double(c[i]) - expected[i]) / scale);
        EXPECT_LT(worst, 2e-4) << threads << " threads on " << ggml::affineProductPath();
        if (first.empty()) first = c;
        EXPECT_EQ(0, std::memcmp(first.data(), c.data(), c.size() * sizeof(float)))
            << threads << " threads on " << ggml::affineProductPath();
    }
}

// Products sharing one input give each product's own results bit for bit: matrices of two
// widths read from the same rows (the input rounded again for the other width, and again on
// the way back), runs of one width in one pass over the pool with panels of their own sizes
// (203 rows also split between the threads), and some whose outputs or rows the long form
// does not take (24 and 40 outputs are no multiple of the 512-bit kernels' 16; 9 rows are too
// few for it).
TEST(AffineMatMul, ProductsOfOneInputMatchTheirOwnProducts) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ggml::ThreadPool pool(3);
    constexpr int64_t kWidest = 512;
    std::vector<RandomMatrix> ws;
    for (const auto& [outputs, inputs] : {std::pair{64, 256}, {24, 256}, {32, 512}, {64, 256}, {256, 256}, {48, 256}, {40, 512}, {16, 256}})
        ws.emplace_back(outputs, inputs, rng);
    for (int64_t rows : {9, 37, 203}) {
        std::vector<float> a(size_t(rows * kWidest));
        for (float& v : a) v = normal(rng);
        std::vector<std::vector<float>> shared, own;
        std::vector<ggml::AffineMatMulJob> jobs;
        for (const auto& w : ws) {
            shared.emplace_back(size_t(rows * w.m.rows), NAN);
            own.emplace_back(size_t(rows * w.m.rows), NAN);
        }
        for (size_t j = 0; j < ws.size(); ++j) jobs.push_back({&ws[j].m, shared[j].data(), ws[j].m.rows});
        ggml::affineMatMulShared(pool, jobs.data(), int(jobs.size()), a.data(), rows, kWidest, MatMulPrecision::reduced);
        for (size_t j = 0; j < ws.size(); ++j) {
            ggml::affineMatMul(pool, ws[j].m, a.data(), rows, kWidest, own[j].data(), ws[j].m.rows, MatMulPrecision::reduced);
            EXPECT_EQ(0, std::memcmp(shared[j].data(), own[j].data(), own[j].size() * sizeof(float)))
                << "product " << j << " (" << ws[j].m.rows << "x" << ws[j].m.cols << ") of " << rows << " rows on "
                << ggml::affineProductPath();
        }
    }
}

// A product's `prepare` writes its input rows once each before any product reads them: in the
// pass that rounds them for the long form, before the paths that take them as they are (too few
// rows for the long form, float inputs), and not again where the input is rounded for a second
// width and for the first again. It works in place here, so running twice would show.
TEST(AffineMatMul, PreparedInputsAreWrittenOnceBeforeTheProducts) {
    std::mt19937 rng(13);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ggml::ThreadPool pool(3);
    constexpr int64_t kWidest = 512;
    RandomMatrix narrow(64, 256, rng), wide(32, kWidest, rng);
    const AffineMatrix* const ws[] = {&narrow.m, &wide.m, &narrow.m};
    auto transform = [](float v) { return v * 0.5f + 0.25f; };
    for (const auto& [rows, precision] : {std::pair{int64_t(37), MatMulPrecision::reduced}, {int64_t(203), MatMulPrecision::reduced},
                                          {int64_t(9), MatMulPrecision::reduced}, {int64_t(37), MatMulPrecision::exact}}) {
        std::vector<float> raw(size_t(rows * kWidest));
        for (float& v : raw) v = normal(rng);
        std::vector<float> wanted(raw.size());
        std::transform(raw.begin(), raw.end(), wanted.begin(), transform);
        std::vector<std::vector<float>> got, own;
        std::vector<ggml::AffineMatMulJob> jobs;
        for (const AffineMatrix* w : ws) {
            got.emplace_back(size_t(rows * w->rows), NAN);
            own.emplace_back(size_t(rows * w->rows), NAN);
            ggml::affineMatMul(pool, *w, wanted.data(), rows, kWidest, own.back().data(), w->rows, precision);
        }
        for (size_t j = 0; j < got.size(); ++j) jobs.push_back({ws[j], got[j].data(), ws[j]->rows});
        std::vector<float> a = raw;
        std::vector<int> calls(size_t(rows), 0);  // each row's count written by one thread
        ggml::affineMatMulShared(pool, jobs.data(), int(jobs.size()), a.data(), rows, kWidest, precision,
                                 [&](int64_t lo, int64_t hi) {
                                     for (int64_t r = lo; r < hi; ++r) {
                                         ++calls[size_t(r)];
                                         for (int64_t k = 0; k < kWidest; ++k)
                                             a[size_t(r * kWidest + k)] = transform(a[size_t(r * kWidest + k)]);
                                     }
                                 });
        const std::string what = std::to_string(rows) + " rows, " +
                                 (precision == MatMulPrecision::exact ? "exact" : "reduced on " + ggml::affineProductPath());
        EXPECT_EQ(calls, std::vector<int>(size_t(rows), 1)) << what;
        for (size_t j = 0; j < got.size(); ++j)
            EXPECT_EQ(0, std::memcmp(got[j].data(), own[j].data(), own[j].size() * sizeof(float))) << "product " << j << ", " << what;
    }
}

// Grouped single-row products give what the plain batch gives, and each group's completion
// runs once, after every row of that group is written (ranges of two matrices per group,
// some long enough to be split between threads).
TEST(AffineMatMul, GroupedProductsReportEachGroupOnceItsRowsAreDone) {
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ggml::ThreadPool pool(4);
    RandomMatrix big(5000, 256, rng), small(40, 256, rng);
    std::vector<float> x(256);
    for (float& v : x) v = normal(rng);
    for (const MatMulPrecision precision : {MatMulPrecision::exact, MatMulPrecision::reduced}) {
        std::vector<float> bigWant(5000), smallWant(40);
        const ggml::AffineMatVecJob plain[] = {{&big.m, x.data(), bigWant.data()}, {&small.m, x.data(), smallWant.data()}};
        ggml::affineMatVecBatch(pool, plain, 2, precision);

        std::vector<float> bigGot(5000, NAN), smallGot(40, NAN);
        const ggml::AffineMatVecJob jobs[] = {{&big.m, x.data(), bigGot.data()}, {&small.m, x.data(), smallGot.data()}};
        // Group g: rows [1000g, 1000g + 1000) of the big matrix but group 4's 4000 rows from 1000,
        // and small rows [8g, 8g + 8).
        const std::vector<ggml::AffineRowRange> ranges{{0, 0, 0, 1000},   {1, 0, 0, 8},   {0, 4, 1000, 5000},
                                                      {1, 1, 8, 16},     {1, 2, 16, 24}, {1, 3, 24, 32},
                                                      {1, 4, 32, 40}};
        std::vector<int> calls(5, 0);
        std::vector<char> complete(5, 0);  // one byte per group: written by different threads
        ggml::affineMatVecGrouped(pool, jobs, 2, ranges.data(), int(ranges.size()), 5, [&](int g, int) {
            ++calls[size_t(g)];
            bool same = true;
            for (const auto& r : ranges) {
                if (r.group != g) continue;
                const auto& got = r.job == 0 ? bigGot : smallGot;
                const auto& want = r.job == 0 ? bigWant : smallWant;
                for (int64_t i = r.begin; i < r.end; ++i) same = same && got[size_t(i)] == want[size_t(i)];
            }
            complete[size_t(g)] = char(same);
        }, precision);
        for (int g = 0; g < 5; ++g) {
            EXPECT_EQ(calls[size_t(g)], 1) << "group " << g;
            EXPECT_TRUE(complete[size_t(g)]) << "group " << g;
        }
        EXPECT_EQ(bigGot, bigWant);
        EXPECT_EQ(smallGot, smallWant);
    }
}

}  // namespace
}  // namespace mb
