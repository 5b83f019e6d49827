#include "runtimes/whisper/WhisperVariant.h"

#include "runtimes/ggml/GgmlError.h"

#include <algorithm>
#include <filesystem>

namespace mb {

std::string whisperModelFileName(const std::string& variant) {
    std::string name = variant;
    const std::string prefix = "openai_whisper-";
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    std::replace(name.begin(), name.end(), '_', '-');
    return "ggml-" + name + ".bin";
}

std::vector<std::string> whisperVariantFiles(const std::string& variant) {
    return {whisperModelFileName(variant)};
}

std::string resolveWhisperModelPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return path;
    const fs::path folder(path);
    std::string variant = folder.filename().string();
    if (variant.empty()) variant = folder.parent_path().filename().string();
    const fs::path file = folder / whisperModelFileName(variant);
    if (fs::is_regular_file(file, ec)) return file.string();
    throw ggml::GgmlError(path + ": the model folder has no " + whisperModelFileName(variant));
}

}  // namespace mb
