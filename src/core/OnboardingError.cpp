/*
 * Builds the onboarding errors that carry data and words them for the banner. The factories fill
 * just the payloads of their own case; title() and message() then pick the translated text by
 * case, and message() puts the payloads in.
 */
#include "core/OnboardingError.h"

#include "platform/words/PlatformWords.h"

#include <QCoreApplication>
#include <QLocale>

namespace mb {

// requiredGB_ keeps its 0 here, which matters because equality compares payloads of all cases.
OnboardingError OnboardingError::downloadFailed(QString modelName, QString reason) {
    OnboardingError e(Case::downloadFailed);
    e.modelName_ = std::move(modelName);
    e.reason_ = std::move(reason);
    return e;
}

OnboardingError OnboardingError::insufficientDiskSpace(QString modelName, double requiredGB) {
    OnboardingError e(Case::insufficientDiskSpace);
    e.modelName_ = std::move(modelName);
    e.requiredGB_ = requiredGB;
    return e;
}

QString OnboardingError::title() const {
    switch (case_) {
    case Case::downloadFailed: return tr("Download Failed");
    case Case::insufficientDiskSpace: return tr("Insufficient Disk Space");
    case Case::microphoneDenied: return tr("Microphone Access Denied");
    case Case::microphoneRestricted: return tr("Microphone Restricted");
    case Case::accessibilityNotGranted: return tr("Accessibility Not Granted");
    case Case::accessibilityStale: return tr("Accessibility Permission Stale");
    case Case::networkUnavailable: return tr("No Network Connection");
    }
    // Reached only by a value outside the enum. With no default label, compilers can warn when a
    // new case lacks a title.
    return {};
}

QString OnboardingError::message() const {
    switch (case_) {
    // Both texts go in through one arg() call, so a "%2" inside a model name is not taken for the
    // reason's place.
    case Case::downloadFailed:
        // The reason goes in unchanged: it is the model manager's own user text.
        return tr("Failed to download %1: %2").arg(modelName_, reason_);
    case Case::insufficientDiskSpace:
        // The default locale chooses the decimal sign: 4 becomes "4.0" in English and "4,0" in
        // German.
        return tr("%1 requires %2 GB of free disk space.")
            .arg(modelName_, QLocale().toString(requiredGB_, 'f', 1));
    case Case::microphoneDenied:
        return tr("Microphone access was denied. Open %1 to change this.").arg(PlatformWords::desktopSettings());
    case Case::microphoneRestricted: return tr("Microphone access is restricted by a system policy.");
    case Case::accessibilityNotGranted:
        return tr("Accessibility access is required for hotkey detection and text injection.");
    case Case::accessibilityStale:
        // Only on Wayland: the desktop offers global shortcuts, but ours are not bound.
        return tr("Murmurbridge's shortcuts are not bound. Bind them again in %1.").arg(PlatformWords::desktopSettings());
    case Case::networkUnavailable: return tr("A network connection is required to download models.");
    }
    return {};
}

}  // namespace mb
