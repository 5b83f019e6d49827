#pragma once

#include <QCoreApplication>
#include <QString>

namespace mb {

// An error the onboarding and permission screens show in their error banner.
// Two values are equal when they are the same case with equal payloads.
class OnboardingError {
    Q_DECLARE_TR_FUNCTIONS(OnboardingError)

public:
    enum class Case {
        downloadFailed,
        insufficientDiskSpace,
        microphoneDenied,
        microphoneRestricted,
        accessibilityNotGranted,
        accessibilityStale,
        networkUnavailable,
    };

    static OnboardingError downloadFailed(QString modelName, QString reason);
    static OnboardingError insufficientDiskSpace(QString modelName, double requiredGB);
    static OnboardingError microphoneDenied() { return OnboardingError(Case::microphoneDenied); }
    static OnboardingError microphoneRestricted() { return OnboardingError(Case::microphoneRestricted); }
    static OnboardingError accessibilityNotGranted() { return OnboardingError(Case::accessibilityNotGranted); }
    static OnboardingError accessibilityStale() { return OnboardingError(Case::accessibilityStale); }
    static OnboardingError networkUnavailable() { return OnboardingError(Case::networkUnavailable); }

    Case kind() const { return case_; }
    // Payloads: empty text and 0 for the cases that carry none.
    const QString& modelName() const { return modelName_; }
    const QString& reason() const { return reason_; }
    double requiredGB() const { return requiredGB_; }

    // The banner's heading.
    QString title() const;
    // The banner's text; the required size has one fraction digit in the user's locale.
    QString message() const;

    bool operator==(const OnboardingError&) const = default;

private:
    explicit OnboardingError(Case c) : case_(c) {}
    Case case_;
    QString modelName_;
    QString reason_;
    double requiredGB_ = 0;
};

}  // namespace mb
