#include "runtimes/diarization/RotaryRows.h"

#include "runtimes/ggml/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mb {
namespace {

// Every level's rotation gives the plain loop's bits (the network's results on every level
// are held to them), and the plain loop turns each pair by its angle, on head widths that take
// 512-bit vectors and that do not.
TEST(RotaryRows, EveryLevelGivesThePlainLoopsBits) {
    std::vector<ggml::CpuLevel> levels;
    if (int(ggml::activeCpuLevel()) >= int(ggml::CpuLevel::avx2)) levels.push_back(ggml::CpuLevel::avx2);
    if (ggml::activeCpuLevel() == ggml::CpuLevel::avx512) levels.push_back(ggml::CpuLevel::avx512);
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::uniform_real_distribution<float> angle(-3.2f, 3.2f);
    for (int64_t hd : {64, 128, 48, 20}) {
        for (float scale : {1.0f, 0.125f, 0.3f}) {
            SCOPED_TRACE("head dim " + std::to_string(hd) + ", scale " + std::to_string(scale));
            const int64_t heads = 3, half = hd / 2;
            std::vector<float> row(static_cast<size_t>(heads * hd)), c(static_cast<size_t>(half)), s(static_cast<size_t>(half));
            for (float& v : row) v = normal(rng);
            for (int64_t i = 0; i < half; ++i) {
                const float a = angle(rng);
                c[size_t(i)] = std::cos(a);
                s[size_t(i)] = std::sin(a);
            }
            std::vector<float> plain = row;
            rotaryRowKernel(ggml::CpuLevel::generic, hd)(plain.data(), c.data(), s.data(), heads, hd, scale);
            for (int64_t h = 0; h < heads; ++h) {
                for (int64_t i = 0; i < half; ++i) {
                    const double a = row[size_t(h * hd + i)], b = row[size_t(h * hd + i + half)];
                    const double ci = c[size_t(i)], si = s[size_t(i)];
                    EXPECT_NEAR(plain[size_t(h * hd + i)], (a * ci - b * si) * scale, 1e-5 * (std::fabs(a) + std::fabs(b)));
                    EXPECT_NEAR(plain[size_t(h * hd + i + half)], (b * ci + a * si) * scale,
                                1e-5 * (std::fabs(a) + std::fabs(b)));
                }
            }
            for (ggml::CpuLevel level : levels) {
                SCOPED_TRACE("level " + std::to_string(int(level)));
                std::vector<float> got = row;
                rotaryRowKernel(level, hd)(got.data(), c.data(), s.data(), heads, hd, scale);
                EXPECT_EQ(std::memcmp(got.data(), plain.data(), got.size() * sizeof(float)), 0);
            }
        }
    }
}

}  // namespace
}  // namespace mb
