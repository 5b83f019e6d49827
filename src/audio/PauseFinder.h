#pragma once

#include <cstdint>
#include <vector>

namespace mb {

// Where to cut a chunk that reached its length cap: the middle of the longest clearly quiet
// stretch near the end of the audio before the cut. Pure; callable from any thread.
namespace PauseFinder {

// samples: mono audio; count: how many of them, from the start, to consider (the cut);
// sampleRate: at least 100 Hz; searchSeconds: how far back from the cut to look.
// Answers a sample index between 0 and count, or count itself when no better place exists.
std::int64_t bestPauseOffset(const float* samples, std::int64_t count, int sampleRate, double searchSeconds);
std::int64_t bestPauseOffset(const std::vector<float>& samples, std::int64_t count, int sampleRate,
                             double searchSeconds);

// Root mean square of n samples; a sample that is not finite counts as full scale, so broken
// input never looks like a pause.
float rms(const float* samples, std::int64_t n);
// Mean of the squares of n samples, with the same rule for broken samples.
double meanSquare(const float* samples, std::int64_t n);

}  // namespace PauseFinder
}  // namespace mb
