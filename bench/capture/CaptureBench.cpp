// Throughput of the capture path; run by hand, not by CI.
#include "audio/AudioConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace mb;

namespace {
constexpr uint32_t frames = 4096;
constexpr double inRate = 48000;

std::vector<float> stereoNoiseAndTone() {
    std::vector<float> s(frames * 2);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        const float noise = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23) * 0.05f;
        const float tone = 0.4f * float(std::sin(2 * std::numbers::pi * 440.0 * i / inRate));
        s[2 * i] = tone + noise;
        s[2 * i + 1] = tone - noise;
    }
    return s;
}
}  // namespace

// One 4,096-frame buffer of 48 kHz interleaved stereo float: take the first channel and
// convert it to 16 kHz mono Int16, as the input tap does.
static void BM_Convert48kStereoTo16kMono(benchmark::State& state) {
    const auto input = stereoNoiseAndTone();
    auto converter = AudioConverter::make(inRate, 16000);
    std::vector<float> channel0(frames);
    std::vector<int16_t> out;
    for (auto _ : state) {
        for (uint32_t i = 0; i < frames; ++i) channel0[i] = input[2 * i];
        converter->convert(channel0.data(), frames, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = double(frames) / inRate;
    state.counters["audio_s_per_s"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_Convert48kStereoTo16kMono);

BENCHMARK_MAIN();
