#include "audio/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace mb;

namespace {

std::vector<float> sine(double freq, double rate, size_t frames, float amplitude = 0.5f) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = amplitude * float(std::sin(2 * std::numbers::pi * freq * double(i) / rate));
    return s;
}

std::vector<int16_t> convertInBuffers(AudioConverter& c, const std::vector<float>& in, size_t bufferFrames) {
    std::vector<int16_t> all, out;
    for (size_t at = 0; at < in.size(); at += bufferFrames) {
        const auto n = uint32_t(std::min(bufferFrames, in.size() - at));
        EXPECT_TRUE(c.convert(in.data() + at, n, out));
        EXPECT_LE(out.size(), c.outputCapacity(n));
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from)) / 32768.0;
}

// Frequency from the positive-going zero crossings, interpolated between samples.
double frequency(const std::vector<int16_t>& s, size_t from, size_t to, double rate) {
    std::vector<double> crossings;
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) crossings.push_back(double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]));
    if (crossings.size() < 2) return 0;
    return double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

}  // namespace

TEST(AudioConverter, ResamplesToSixteenKilohertzWithoutSeamsBetweenBuffers) {
    for (const double inRate : {48000.0, 44100.0, 96000.0, 8000.0}) {
        const auto in = sine(440, inRate, size_t(inRate));  // one second
        auto chunked = AudioConverter::make(inRate, 16000);
        auto whole = AudioConverter::make(inRate, 16000);
        ASSERT_TRUE(chunked && whole);
        const auto a = convertInBuffers(*chunked, in, 4096);
        const auto b = convertInBuffers(*whole, in, in.size());
        // The filter holds back only its own delay, and cutting the input into buffers changes nothing.
        EXPECT_NEAR(double(a.size()), 16000.0, 400.0) << inRate;
        ASSERT_EQ(a.size(), b.size()) << inRate;
        int maxDiff = 0;
        for (size_t i = 0; i < a.size(); ++i) maxDiff = std::max(maxDiff, std::abs(a[i] - b[i]));
        EXPECT_LE(maxDiff, 1) << inRate;
        EXPECT_NEAR(frequency(a, 1000, a.size(), 16000), 440.0, 1.0) << inRate;
        EXPECT_NEAR(rms(a, 1000, a.size()), 0.5 / std::sqrt(2.0), 0.01) << inRate;
    }
}

TEST(AudioConverter, RemovesWhatSixteenKilohertzCannotCarry) {
    auto c = AudioConverter::make(48000, 16000);
    ASSERT_TRUE(c);
    const auto out = convertInBuffers(*c, sine(12000, 48000, 48000), 4096);
    EXPECT_LT(rms(out, 1000, out.size()), 0.001);  // would alias to 4 kHz at full level
}

TEST(AudioConverter, ResetForgetsTheFilterHistory) {
    const auto first = sine(300, 48000, 4096, 0.8f);
    const auto second = sine(700, 48000, 4096);
    auto used = AudioConverter::make(48000, 16000);
    auto fresh = AudioConverter::make(48000, 16000);
    std::vector<int16_t> a, b;
    ASSERT_TRUE(used->convert(first.data(), 4096, a));
    used->reset();
    ASSERT_TRUE(used->convert(second.data(), 4096, a));
    ASSERT_TRUE(fresh->convert(second.data(), 4096, b));
    EXPECT_EQ(a, b);
}

TEST(AudioConverter, EqualRatesOnlyQuantiseAndClip) {
    auto c = AudioConverter::make(16000, 16000);
    ASSERT_TRUE(c);
    const std::vector<float> in = {0.0f, 0.5f, -1.0f, 1.5f, -2.0f, 32767.0f / 32768.0f};
    std::vector<int16_t> out;
    ASSERT_TRUE(c->convert(in.data(), uint32_t(in.size()), out));
    EXPECT_EQ(out, (std::vector<int16_t>{0, 16384, -32768, 32767, -32768, 32767}));
    EXPECT_EQ(c->outputCapacity(4096), 4097u);
}

TEST(AudioConverter, RefusesRatesItCannotConvert) {
    EXPECT_FALSE(AudioConverter::make(0, 16000));
    EXPECT_FALSE(AudioConverter::make(-48000, 16000));
    EXPECT_FALSE(AudioConverter::make(std::nan(""), 16000));
    EXPECT_FALSE(AudioConverter::make(16000.0 * 1000, 16000));  // beyond the resampler's ratio range
    auto c = AudioConverter::make(48000, 16000);
    EXPECT_EQ(c->outputCapacity(4096), 1367u);  // ⌈4096 / 3⌉ + 1
}
