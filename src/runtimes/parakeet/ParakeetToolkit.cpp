#include "runtimes/parakeet/ParakeetToolkit.h"

#include "runtimes/parakeet/CpuParakeetToolkit.h"

namespace mb {

std::optional<ParakeetLanguage> parakeetLanguage(const QString& code) {
    if (code == QLatin1String("bg")) return ParakeetLanguage::bulgarian;
    if (code == QLatin1String("el")) return ParakeetLanguage::greek;
    if (code == QLatin1String("ru")) return ParakeetLanguage::russian;
    if (code == QLatin1String("uk")) return ParakeetLanguage::ukrainian;
    return std::nullopt;
}

ParakeetToolkitError::ParakeetToolkitError(QString description)
    : description_(std::move(description)), what_(description_.toStdString()) {}

ParakeetToolkitError ParakeetToolkitError::unavailable() {
    return ParakeetToolkitError(tr("The Parakeet speech engine is not available on this computer yet."));
}

std::shared_ptr<ParakeetToolkit> ParakeetToolkit::system() {
    static const std::shared_ptr<ParakeetToolkit> toolkit = std::make_shared<CpuParakeetToolkit>();
    return toolkit;
}

}  // namespace mb
