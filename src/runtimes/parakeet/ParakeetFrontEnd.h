#pragma once

#include "runtimes/ggml/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace mb {

// Normalised log-mel features of one utterance: `frames` valid frames of `bins` values,
// time-major (frame t at data[t * bins]).
struct ParakeetFeatures {
    int64_t frames = 0;
    int bins = 0;
    std::vector<float> data;
};

// The model's audio front end: pre-emphasis, centred 512-sample frames every 160 samples
// with a symmetric 400-sample Hann window in their middle, power spectrum, mel bank,
// guarded natural log, and per-bin standardisation over the valid frames (the last,
// padding frame is dropped). Needs at least 2 valid frames (320 samples); fewer give
// no frames at all.
ParakeetFeatures parakeetFeatures(const float* samples, int64_t n, const float* melFilters, int bins, float preemph,
                                  ggml::ThreadPool& pool);

}  // namespace mb
