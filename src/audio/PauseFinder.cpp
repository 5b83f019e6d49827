#include "audio/PauseFinder.h"

#include <algorithm>
#include <cmath>

namespace mb::PauseFinder {

namespace {
constexpr int kContextSeconds = 30;
}

double meanSquare(const float* samples, std::int64_t n) {
    if (n <= 0) return 0;
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = samples[i];
        sum += std::isfinite(v) ? double(v) * double(v) : 1.0;
    }
    return sum / double(n);
}

float rms(const float* samples, std::int64_t n) { return float(std::sqrt(meanSquare(samples, n))); }

std::int64_t bestPauseOffset(const float* samples, std::int64_t count, int sampleRate, double searchSeconds) {
    const std::int64_t a = std::max<std::int64_t>(0, count);
    if (sampleRate < 100 || !samples) return a;

    const std::int64_t c = std::max<std::int64_t>(0, a - std::int64_t(kContextSeconds) * sampleRate);
    const std::int64_t f = sampleRate / 100;  // 10 ms frames
    const std::int64_t n = (a - c) / f;
    const double spanFrames = searchSeconds * 100.0;
    if (!(spanFrames >= 1)) return a;
    const std::int64_t s = std::min<std::int64_t>(n, std::int64_t(std::floor(std::min(spanFrames, 1e15))));
    if (s <= 0) return a;

    std::vector<float> levels(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const float r = rms(samples + c + f * i, f);
        levels[std::size_t(i)] = r > 1.0f ? 0.0f : 20.0f * std::log10(std::max(r, 1e-6f));
    }

    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const float last = float(n - 1);
    const float p5 = sorted[std::size_t(last * 0.05f)];
    const float p95 = sorted[std::size_t(last * 0.95f)];
    const float threshold = p5 + std::max(6.0f, p95 - p5) * 0.3f;

    std::int64_t bestStart = -1, bestLength = 0;
    std::int64_t runStart = -1;
    auto closeRun = [&](std::int64_t end) {
        if (runStart < 0) return;
        const std::int64_t length = end - runStart;
        if (length >= bestLength) {  // a later run of equal length wins
            bestStart = runStart;
            bestLength = length;
        }
        runStart = -1;
    };
    for (std::int64_t i = n - s; i < n; ++i) {
        if (levels[std::size_t(i)] < threshold) {
            if (runStart < 0) runStart = i;
        } else {
            closeRun(i);
        }
    }
    closeRun(n);
    if (bestStart >= 0 && bestLength > 0) return c + (f * (2 * bestStart + bestLength)) / 2;

    // No quiet frame: the middle of the quietest 100 ms window of the span.
    const std::int64_t o = std::int64_t(std::floor(std::min(searchSeconds * sampleRate, 1e15)));
    const std::int64_t r0 = std::max<std::int64_t>(0, a - o);
    const std::int64_t w = sampleRate / 10;
    if (a - r0 < w) return a;
    std::int64_t quietest = r0;
    double quietestEnergy = INFINITY;
    for (std::int64_t start = r0; start + w <= a; start += f) {
        const double e = meanSquare(samples + start, w);
        if (e <= quietestEnergy) {
            quietestEnergy = e;
            quietest = start;
        }
    }
    return quietest + sampleRate / 20;
}

std::int64_t bestPauseOffset(const std::vector<float>& samples, std::int64_t count, int sampleRate,
                             double searchSeconds) {
    // Never read beyond the samples that exist.
    const std::int64_t usable = std::min<std::int64_t>(count, std::int64_t(samples.size()));
    return bestPauseOffset(samples.data(), usable, sampleRate, searchSeconds);
}

}  // namespace mb::PauseFinder
