#pragma once

#include <string>
#include <vector>

namespace mb {

// Reads a RIFF WAVE file of 16 kHz PCM (16-bit integer or 32-bit float, channels
// averaged to mono) into samples in [-1, 1]. Throws std::runtime_error naming the
// file and the problem.
std::vector<float> readWav16kMono(const std::string& path);

}  // namespace mb
