#include "WhisperTestModels.h"

#include "support/TestSupport.h"

#include <QDir>

namespace mb::test {

WhisperHyperParameters tinyWhisperHparams() {
    WhisperHyperParameters h;
    h.nVocab = 51865;
    h.nAudioCtx = 1500;
    h.nAudioState = 64;
    h.nAudioHead = 2;
    h.nAudioLayer = 2;
    h.nTextCtx = 448;
    h.nTextState = 64;
    h.nTextHead = 2;
    h.nTextLayer = 2;
    h.nMels = 80;
    h.ftype = 1;
    return h;
}

WhisperModelWriter tinyWhisperWriter(uint32_t seed, float stddev) {
    return WhisperModelWriter(tinyWhisperHparams(), seed, stddev, [](const std::string&) { return ggml::GgmlType::f16; });
}

std::string testFile(const std::string& name) {
    return QDir(testHome()).filePath(QString::fromStdString(name)).toStdString();
}

}  // namespace mb::test
