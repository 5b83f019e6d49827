#include "runtimes/ggml/LogMel.h"

#include <cmath>
#include <complex>

namespace mb::ggml {

namespace {

constexpr int kFft = LogMelBank::fftSize;
constexpr int kWindowOffset = (kFft - LogMelBank::windowLength) / 2;  // the window sits in the middle
constexpr double kLogGuard = 5.9604644775390625e-08;                  // 2^-24

struct FftTables {
    double window[LogMelBank::windowLength];
    std::complex<double> twiddle[kFft / 2];
    int reversed[kFft];
    FftTables() {
        const int n = LogMelBank::windowLength;
        for (int j = 0; j < n; ++j) window[j] = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / (n - 1));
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

LogMelBank::LogMelBank(const float* filters, int mels) : mels_(mels) {
    first_.resize(size_t(mels));
    count_.resize(size_t(mels));
    offset_.resize(size_t(mels));
    for (int c = 0; c < mels; ++c) {
        const float* row = filters + int64_t(c) * spectrumBins;
        int lo = 0, hi = spectrumBins;
        while (lo < hi && row[lo] == 0.0f) ++lo;
        while (hi > lo && row[hi - 1] == 0.0f) --hi;
        first_[size_t(c)] = lo;
        count_[size_t(c)] = hi - lo;
        offset_[size_t(c)] = int(weights_.size());
        for (int k = lo; k < hi; ++k) weights_.push_back(double(row[k]));
    }
}

void LogMelBank::logMel(double* frame, float* out) const {
    const FftTables& t = tables();
    std::complex<double> buf[kFft];
    for (int m = 0; m < kFft; ++m) {
        const bool inWindow = m >= kWindowOffset && m < kWindowOffset + windowLength;
        buf[m] = inWindow ? frame[m] * t.window[m - kWindowOffset] : 0.0;
    }
    fft512(buf);
    for (int k = 0; k < spectrumBins; ++k) frame[k] = std::norm(buf[k]);
    for (int c = 0; c < mels_; ++c) {
        const double* w = weights_.data() + offset_[size_t(c)];
        const double* p = frame + first_[size_t(c)];
        double e = 0.0;
        for (int k = 0; k < count_[size_t(c)]; ++k) e += w[k] * p[k];
        out[c] = float(std::log(e + kLogGuard));
    }
}

}  // namespace mb::ggml
