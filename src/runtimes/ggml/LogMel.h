#pragma once

#include <cstdint>
#include <vector>

namespace mb::ggml {

// The speech models' log-mel analysis of one centred frame: a symmetric 400-sample Hann
// window in the middle of 512 samples, a 512-point FFT, power, the mel bank and a natural
// log guarded by 2^-24. The bank is read once for the bins each filter covers. Immutable
// after construction; any thread.
class LogMelBank {
public:
    static constexpr int fftSize = 512;
    static constexpr int spectrumBins = fftSize / 2 + 1;
    static constexpr int hop = 160;
    static constexpr int windowLength = 400;

    // filters: `mels` rows of spectrumBins values, [mel][bin].
    LogMelBank(const float* filters, int mels);

    int mels() const { return mels_; }

    // frame: the 512 (pre-emphasised) samples [160 f - 256, 160 f + 256) of frame f, zero
    // outside the signal; it is overwritten. out: mels() values.
    void logMel(double* frame, float* out) const;

private:
    int mels_;
    std::vector<double> weights_;   // the covered bins of each filter, one after another
    std::vector<int> first_, count_, offset_;
};

}  // namespace mb::ggml
