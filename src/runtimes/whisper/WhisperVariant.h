#pragma once

#include <string>
#include <vector>

namespace mb {

// Variant folders keep the catalogue's names ("openai_whisper-small",
// "openai_whisper-large-v3_turbo") and hold the matching public ggml file
// ("ggml-small.bin", "ggml-large-v3-turbo.bin").
std::string whisperModelFileName(const std::string& variant);

// The files (relative to the variant folder) that make a variant complete.
std::vector<std::string> whisperVariantFiles(const std::string& variant);

// The model file for a path that is either the file itself or a variant folder.
// Throws ggml::GgmlError when a folder holds no model file.
std::string resolveWhisperModelPath(const std::string& path);

}  // namespace mb
