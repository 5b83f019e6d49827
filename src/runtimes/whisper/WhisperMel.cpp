#include "runtimes/whisper/WhisperMel.h"

#include "runtimes/ggml/MatrixOps.h"

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

// A real DFT as one matrix: kFft rows, columns [cos of bins 0..200 | -sin of bins 0..200],
// each row pre-multiplied by the Hann window.
const std::vector<float>& windowedDftBasis() {
    static const std::vector<float> basis = [] {
        constexpr int n = WhisperMel::kFft, bins = WhisperMel::kBins;
        std::vector<float> b(size_t(n) * 2 * bins);
        for (int t = 0; t < n; ++t) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * t / n);  // periodic Hann
            for (int k = 0; k < bins; ++k) {
                const double a = 2.0 * M_PI * double((int64_t(k) * t) % n) / n;
                b[size_t(t) * 2 * bins + size_t(k)] = float(w * std::cos(a));
                b[size_t(t) * 2 * bins + size_t(bins + k)] = float(-w * std::sin(a));
            }
        }
        return b;
    }();
    return basis;
}

}  // namespace

WhisperMel WhisperMel::compute(const float* samples, int64_t count, const std::vector<float>& filters, int nMels,
                               ggml::ThreadPool& pool) {
    constexpr int64_t pad = kFft / 2;
    const int64_t padded = count + int64_t(kSampleRate) * 30;  // the samples and 30 s of silence
    WhisperMel mel;
    mel.nMels = nMels;
    mel.frames = padded / kHop;
    mel.contentFrames = count / kHop;
    mel.data.assign(size_t(nMels) * size_t(mel.frames), 0.0f);

    // Sample i of the reflect-padded signal (i in [-pad, padded + pad)).
    auto at = [&](int64_t i) -> float {
        if (i < 0) i = -i;
        if (i >= padded) i = 2 * (padded - 1) - i;
        return i < count && i >= 0 ? samples[i] : 0.0f;
    };

    const auto& basis = windowedDftBasis();
    constexpr int64_t chunk = 256;
    const int64_t chunks = (mel.frames + chunk - 1) / chunk;
    std::vector<float> logMax(size_t(pool.size()), -INFINITY);
    pool.parallelForDynamic(chunks, 1, [&](int64_t c, int64_t, int thread) {
        const int64_t f0 = c * chunk;
        const int64_t nf = std::min(chunk, mel.frames - f0);
        std::vector<float> frames(size_t(nf) * kFft), spectrum(size_t(nf) * 2 * kBins), power(size_t(nf) * kBins),
            out(size_t(nf) * size_t(nMels));
        for (int64_t f = 0; f < nf; ++f) {
            const int64_t start = (f0 + f) * kHop - pad;
            float* dst = frames.data() + f * kFft;
            if (start >= 0 && start + kFft <= count) {
                std::copy(samples + start, samples + start + kFft, dst);
            } else {
                for (int t = 0; t < kFft; ++t) dst[t] = at(start + t);
            }
        }
        ggml::sgemm(false, nf, 2 * kBins, kFft, 1.0f, frames.data(), kFft, basis.data(), 2 * kBins, 0.0f,
                    spectrum.data(), 2 * kBins);
        for (int64_t f = 0; f < nf; ++f) {
            const float* s = spectrum.data() + f * 2 * kBins;
            for (int k = 0; k < kBins; ++k) power[size_t(f * kBins + k)] = s[k] * s[k] + s[kBins + k] * s[kBins + k];
        }
        ggml::sgemm(true, nf, nMels, kBins, 1.0f, power.data(), kBins, filters.data(), kBins, 0.0f, out.data(), nMels);
        float m = logMax[size_t(thread)];
        for (int64_t f = 0; f < nf; ++f) {
            for (int j = 0; j < nMels; ++j) {
                const float v = std::log10(std::max(out[size_t(f * nMels + j)], 1e-10f));
                mel.data[size_t(j) * size_t(mel.frames) + size_t(f0 + f)] = v;
                m = std::max(m, v);
            }
        }
        logMax[size_t(thread)] = m;
    });
    const float floor = *std::max_element(logMax.begin(), logMax.end()) - 8.0f;
    pool.parallelFor(int64_t(mel.data.size()), [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) mel.data[size_t(i)] = (std::max(mel.data[size_t(i)], floor) + 4.0f) / 4.0f;
    });
    return mel;
}

void WhisperMel::window(int64_t start, float* out) const {
    for (int j = 0; j < nMels; ++j) {
        const float* row = data.data() + size_t(j) * size_t(frames);
        for (int64_t t = 0; t < kWindowFrames; ++t) {
            const int64_t f = start + t;
            out[size_t(j) * kWindowFrames + size_t(t)] = f >= 0 && f < frames ? row[f] : 0.0f;
        }
    }
}

}  // namespace mb
