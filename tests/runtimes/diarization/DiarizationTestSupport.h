#pragma once

#include "runtimes/diarization/DiarizationModelWriter.h"

#include <string>
#include <vector>

namespace mb::test {

// A path for a file in the test's home folder.
std::string diarizationTestFile(const std::string& name);

// Writes a random model of these shapes (once per name) and returns its path.
std::string diarizationModel(const std::string& name, const DiarizationHparams& hparams, uint32_t seed);
// Writes the tiny random model (once per name) and returns its path.
std::string tinyDiarizationModel(const std::string& name = "tiny-diar.gguf", uint32_t seed = 7);

// Two alternating "voices" (tones of different pitch in noise) with pauses between turns.
std::vector<float> conversation(int64_t samples, uint32_t seed = 3);

// Largest difference relative to the reference's largest magnitude (1e9 on a size mismatch).
double relativeError(const std::vector<float>& ours, const std::vector<float>& ref);
// Largest absolute difference (1e9 on a size mismatch).
double absoluteError(const std::vector<float>& ours, const std::vector<float>& ref);

}  // namespace mb::test
