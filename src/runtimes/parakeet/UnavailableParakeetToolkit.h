#pragma once

#include "runtimes/parakeet/ParakeetToolkit.h"

namespace mb {

// The toolkit until its CPU runtime lands: no model is ever present, and every download,
// load or recogniser fails with ParakeetToolkitError::unavailable(), so that the callers'
// fall-back to Whisper is what the user sees. Any thread.
class UnavailableParakeetToolkit final : public ParakeetToolkit {
public:
    QString defaultModelsFolder(ParakeetModelVersion version) const override;
    bool modelsExist(const QString& folder, ParakeetModelVersion version) const override;
    QString downloadModels(const std::optional<QString>& folder, bool forceRedownload, ParakeetModelVersion version,
                           const ParakeetProgress& progress) override;
    std::shared_ptr<ParakeetModelSet> loadModels(const QString& folder, ParakeetModelVersion version,
                                                 const ParakeetProgress& progress) override;
    std::unique_ptr<ParakeetRecognizer> createRecognizer(const ParakeetRecognizerConfig& config) override;
    std::unique_ptr<ParakeetDecoderState> makeDecoderState(int decoderLayers) override;
};

}  // namespace mb
