#include "runtimes/parakeet/UnavailableParakeetToolkit.h"

#include "platform/paths/Paths.h"

namespace mb {

QString UnavailableParakeetToolkit::defaultModelsFolder(ParakeetModelVersion) const {
    return Paths::applicationSupportRoot() + QStringLiteral("/Murmurbridge/parakeet/parakeet-tdt-0.6b-v3");
}

bool UnavailableParakeetToolkit::modelsExist(const QString&, ParakeetModelVersion) const { return false; }

QString UnavailableParakeetToolkit::downloadModels(const std::optional<QString>&, bool, ParakeetModelVersion,
                                                   const ParakeetProgress&) {
    throw ParakeetToolkitError::unavailable();
}

std::shared_ptr<ParakeetModelSet> UnavailableParakeetToolkit::loadModels(const QString&, ParakeetModelVersion,
                                                                         const ParakeetProgress&) {
    throw ParakeetToolkitError::unavailable();
}

std::unique_ptr<ParakeetRecognizer> UnavailableParakeetToolkit::createRecognizer(const ParakeetRecognizerConfig&) {
    throw ParakeetToolkitError::unavailable();
}

std::unique_ptr<ParakeetDecoderState> UnavailableParakeetToolkit::makeDecoderState(int) {
    throw ParakeetToolkitError::unavailable();
}

}  // namespace mb
