#pragma once

#include "runtimes/parakeet/ParakeetModelWriter.h"

#include <string>
#include <vector>

namespace mb::test {

// A path for a file in the test's home folder.
std::string parakeetTestFile(const std::string& name);

// Writes the tiny random model (once per name) and returns its path.
std::string tinyParakeetModel(const std::string& name = "tiny.gguf", uint32_t seed = 3);

// A few seconds of a gliding tone in noise, quiet at the start.
std::vector<float> testSpeech(int64_t samples, uint32_t seed = 5);

}  // namespace mb::test
