#pragma once

#include <string>
#include <vector>

namespace mb {

// Reads a RIFF WAVE file of 16 kHz PCM (16-bit integer or 32-bit float, plain or
// extensible format, up to 64 channels averaged to mono) into samples in [-1, 1].
// Chunks may come in any order. Throws std::runtime_error naming the file and the
// problem; names quoted from the file have their control bytes escaped.
std::vector<float> readWav16kMono(const std::string& path);

// The same; a file read only in part (a data chunk cut off by the end of the file,
// a trailing part frame, a damaged chunk after the audio) adds one line per finding
// to `warnings`.
std::vector<float> readWav16kMono(const std::string& path, std::vector<std::string>& warnings);

}  // namespace mb
