#include "runtimes/ggml/AffineMatMul.h"
#include "runtimes/ggml/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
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

// Every path of the 4-bit products agrees with the rows decoded to floats: the float ones
// to rounding, the 8-bit ones within their input rounding; for single rows, short and long
// batches, outputs that are not a multiple of the vector width, and rows whose groups end
// unpaired or part-way through a block of sixteen.
TEST(AffineMatMul, ProductsMatchTheDecodedRows) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ggml::ThreadPool pool(3);
    for (const auto& [outputs, inputs, rows] : {std::tuple{48, 128, 1}, {40, 192, 3}, {64, 256, 5}, {32, 1024, 2}, {33, 320, 1}, {16, 2560, 2}, {24, 128, 17}, {256, 512, 33}}) {
        RandomMatrix w(outputs, inputs, rng);
        std::vector<float> a(size_t(rows * inputs));
        for (float& v : a) v = normal(rng);
        std::vector<float> expected(size_t(rows * outputs));
        std::vector<float> row(static_cast<size_t>(inputs));
        double scale = 0.0;
        for (int64_t n = 0; n < outputs; ++n) {
            ggml::affineRow(w.m, n, row.data());
            for (int64_t r = 0; r < rows; ++r) {
                double s = 0.0;
                for (int64_t k = 0; k < inputs; ++k) s += double(row[size_t(k)]) * double(a[size_t(r * inputs + k)]);
                expected[size_t(r * outputs + n)] = float(s);
                scale = std::max(scale, std::fabs(s));
            }
        }
        for (const auto& [precision, bound] : {std::pair{MatMulPrecision::exact, 1e-5}, {MatMulPrecision::reduced, 2e-2}}) {
            std::vector<float> c(size_t(rows * outputs), NAN);
            ggml::affineMatMul(pool, w.m, a.data(), rows, inputs, c.data(), outputs, precision);
            double worst = 0.0;
            for (size_t i = 0; i < c.size(); ++i) worst = std::max(worst, std::fabs(double(c[i]) - expected[i]) / scale);
            EXPECT_LT(worst, bound) << outputs << "x" << inputs << " times " << rows << " rows, "
                                    << (precision == MatMulPrecision::exact ? "exact" : "reduced on " + ggml::affineProductPath());
        }
    }
}

}  // namespace
}  // namespace mb
