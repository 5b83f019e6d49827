#pragma once

#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace mb {

// Log-mel spectrogram as Whisper defines it: 16 kHz samples followed by 30 s of
// silence, a centred 400-point STFT with a periodic Hann window and hop 160 (reflect
// padding), the power spectrum through the model's mel filters, log10 clamped at
// (max - 8) and scaled as (x + 4) / 4.
struct WhisperMel {
    static constexpr int kSampleRate = 16000;
    static constexpr int kFft = 400;
    static constexpr int kHop = 160;
    static constexpr int kBins = kFft / 2 + 1;
    static constexpr int kWindowFrames = 3000;  // 30 s

    int nMels = 0;
    int64_t frames = 0;         // including the appended silence
    int64_t contentFrames = 0;  // frames of the samples themselves
    std::vector<float> data;    // nMels rows of `frames` values

    // filters: nMels rows of kBins weights.
    static WhisperMel compute(const float* samples, int64_t count, const std::vector<float>& filters, int nMels,
                              ggml::ThreadPool& pool);

    // Frames [start, start + 3000) as nMels rows of 3000, zeros past the end.
    void window(int64_t start, float* out) const;
};

}  // namespace mb
