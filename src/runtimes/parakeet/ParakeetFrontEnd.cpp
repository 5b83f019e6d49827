#include "runtimes/parakeet/ParakeetFrontEnd.h"

#include "runtimes/ggml/LogMel.h"

#include <cmath>

namespace mb {

ParakeetFeatures parakeetFeatures(const float* samples, int64_t n, const float* melFilters, int bins, float preemph,
                                  ggml::ThreadPool& pool) {
    ParakeetFeatures out;
    out.bins = bins;
    const int64_t valid = n / ggml::LogMelBank::hop;
    if (valid < 2) return out;
    out.frames = valid;
    out.data.assign(size_t(valid * bins), 0.0f);
    const ggml::LogMelBank bank(melFilters, bins);
    constexpr int kFft = ggml::LogMelBank::fftSize;

    // Pre-emphasised sample i (on the raw signal; zero outside it).
    auto emphasised = [&](int64_t i) -> double {
        if (i < 0 || i >= n) return 0.0;
        return i == 0 ? double(samples[0]) : double(samples[i]) - double(preemph) * double(samples[i - 1]);
    };
    pool.parallelFor(valid, [&](int64_t b, int64_t e) {
        double frame[kFft];
        for (int64_t f = b; f < e; ++f) {
            // Frame f covers padded samples [160 f, 160 f + 512), the padding being 256 zeros.
            const int64_t start = f * ggml::LogMelBank::hop - kFft / 2;
            for (int m = 0; m < kFft; ++m) frame[m] = emphasised(start + m);
            bank.logMel(frame, out.data.data() + f * bins);
        }
    });

    // Unbiased standard deviation per bin; the epsilon goes on the deviation.
    pool.parallelFor(bins, [&](int64_t b, int64_t e) {
        for (int64_t c = b; c < e; ++c) {
            double sum = 0.0;
            for (int64_t f = 0; f < valid; ++f) sum += out.data[size_t(f * bins + c)];
            const double mean = sum / double(valid);
            double sq = 0.0;
            for (int64_t f = 0; f < valid; ++f) {
                const double dv = out.data[size_t(f * bins + c)] - mean;
                sq += dv * dv;
            }
            const double inv = 1.0 / (std::sqrt(sq / double(valid - 1)) + 1e-5);
            for (int64_t f = 0; f < valid; ++f) {
                float& v = out.data[size_t(f * bins + c)];
                v = float((v - mean) * inv);
            }
        }
    });
    return out;
}

}  // namespace mb
