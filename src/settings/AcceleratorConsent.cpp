#include "settings/AcceleratorConsent.h"

#include "settings/AppSettings.h"

namespace mb {

QDateTime consentCutoffDate() {
    static const QDateTime cutoff = QDateTime::fromSecsSinceEpoch(1789171200, Qt::UTC);
    return cutoff;
}

bool isConsentCurrent(const std::optional<QDateTime>& consent) { return consent && *consent >= consentCutoffDate(); }

std::optional<CloudAccelerator> consentedCloudAccelerator(const AppSettings& settings) {
    const auto accelerator = settings.cloudAccelerator();
    if (!accelerator) return std::nullopt;
    const auto consent = *accelerator == CloudAccelerator::claudeCode ? settings.claudeConsentAt() : settings.codexConsentAt();
    if (!isConsentCurrent(consent)) return std::nullopt;
    return accelerator;
}

}  // namespace mb
