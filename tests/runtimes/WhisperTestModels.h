#pragma once

#include "runtimes/ggml/GgmlType.h"
#include "runtimes/whisper/WhisperModelWriter.h"

#include <string>

namespace mb::test {

// A tiny multilingual model: 64 states, 2 heads, the real vocabulary size.
WhisperHyperParameters tinyWhisperHparams();

// A writer for the tiny model with f16 matrices.
WhisperModelWriter tinyWhisperWriter(uint32_t seed = 7, float stddev = 0.2f);

// A path for a file in the test's home folder.
std::string testFile(const std::string& name);

}  // namespace mb::test
