#include "runtimes/parakeet/ParakeetFrontEnd.h"

#include <cmath>
#include <complex>

namespace mb {

namespace {

constexpr int kFft = 512;
constexpr int kBins = kFft / 2 + 1;
constexpr int kHop = 160;
constexpr int kWindow = 400;
constexpr int kWindowOffset = (kFft - kWindow) / 2;  // the window sits in the middle of the frame
constexpr double kLogGuard = 5.9604644775390625e-08;  // 2^-24

struct FftTables {
    double window[kWindow];
    std::complex<double> twiddle[kFft / 2];
    int reversed[kFft];
    FftTables() {
        for (int j = 0; j < kWindow; ++j) window[j] = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / (kWindow - 1));
        for (int k = 0; k < kFft / 2; ++k) twiddle[k] = std::polar(1.0, -2.0 * M_PI * k / kFft);
        for (int i = 0; i < kFft; ++i) {
            int r = 0;
            for (int b = 0; b < 9; ++b) r |= ((i >> b) & 1) << (8 - b);
            reversed[i] = r;
        }
    }
};

const FftTables& tables() {
    static const FftTables t;
    return t;
}

// In-place radix-2 transform of 512 points.
void fft512(std::complex<double>* x) {
    const FftTables& t = tables();
    for (int i = 0; i < kFft; ++i) {
        if (i < t.reversed[i]) std::swap(x[i], x[t.reversed[i]]);
    }
    for (int len = 2; len <= kFft; len <<= 1) {
        const int half = len / 2, step = kFft / len;
        for (int i = 0; i < kFft; i += len) {
            for (int j = 0; j < half; ++j) {
                const std::complex<double> u = x[i + j], v = x[i + j + half] * t.twiddle[j * step];
                x[i + j] = u + v;
                x[i + j + half] = u - v;
            }
        }
    }
}

}  // namespace

ParakeetFeatures parakeetFeatures(const float* samples, int64_t n, const float* melFilters, int bins, float preemph,
                                  ggml::ThreadPool& pool) {
    ParakeetFeatures out;
    out.bins = bins;
    const int64_t valid = n / kHop;
    if (valid < 2) return out;
    out.frames = valid;
    out.data.assign(size_t(valid * bins), 0.0f);
    const FftTables& t = tables();

    // Pre-emphasised sample i (on the raw signal; zero outside it).
    auto emphasised = [&](int64_t i) -> double {
        if (i < 0 || i >= n) return 0.0;
        return i == 0 ? double(samples[0]) : double(samples[i]) - double(preemph) * double(samples[i - 1]);
    };
    pool.parallelFor(valid, [&](int64_t b, int64_t e) {
        std::complex<double> buf[kFft];
        double power[kBins];
        for (int64_t f = b; f < e; ++f) {
            // Frame f covers padded samples [160 f, 160 f + 512), the padding being 256 zeros.
            const int64_t start = f * kHop - kFft / 2;
            for (int m = 0; m < kFft; ++m) {
                const bool inWindow = m >= kWindowOffset && m < kWindowOffset + kWindow;
                buf[m] = inWindow ? emphasised(start + m) * t.window[m - kWindowOffset] : 0.0;
            }
            fft512(buf);
            for (int k = 0; k < kBins; ++k) power[k] = std::norm(buf[k]);
            float* row = out.data.data() + f * bins;
            for (int c = 0; c < bins; ++c) {
                const float* fb = melFilters + int64_t(c) * kBins;
                double e2 = 0.0;
                for (int k = 0; k < kBins; ++k) e2 += double(fb[k]) * power[k];
                row[c] = float(std::log(e2 + kLogGuard));
            }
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
