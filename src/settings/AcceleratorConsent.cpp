/*
 * Hands out the configured cloud accelerator only while the consent stored for that same tool
 * passes a fixed cut-off, reading the settings afresh on each call.
 */
#include "settings/AcceleratorConsent.h"

#include "settings/AppSettings.h"

namespace mb {

QDateTime consentCutoffDate() {
    static const QDateTime cutoff = QDateTime::fromSecsSinceEpoch(1789171200, Qt::UTC);
    return cutoff;
}

bool isConsentCurrent(const std::optional<QDateTime>& consent) { return consent && *consent >= consentCutoffDate(); }

std::optional<QDateTime> consentDateOf(const AppSettings& settings, CloudAccelerator accelerator) {
    // Any value but claudeCode takes the Codex date, so a further accelerator needs its own case
    // here.
    return accelerator == CloudAccelerator::claudeCode ? settings.claudeConsentAt() : settings.codexConsentAt();
}

std::optional<CloudAccelerator> consentedCloudAccelerator(const AppSettings& settings) {
    const auto accelerator = settings.cloudAccelerator();
    if (!accelerator) return std::nullopt;
    if (!isConsentCurrent(consentDateOf(settings, *accelerator))) return std::nullopt;
    return accelerator;
}

}  // namespace mb
