#include "WhisperTestModels.h"

#include "support/TestSupport.h"

#include <QDir>

namespace mb::test {

WhisperHyperParameters tinyWhisperHparams() { return whisperHyperParameters(64, 2, 2, 2); }

WhisperModelWriter tinyWhisperWriter(uint32_t seed, float stddev) {
    return WhisperModelWriter(tinyWhisperHparams(), seed, stddev, [](const std::string&) { return ggml::GgmlType::f16; });
}

std::string testFile(const std::string& name) {
    return QDir(testHome()).filePath(QString::fromStdString(name)).toStdString();
}

}  // namespace mb::test
