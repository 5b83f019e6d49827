#pragma once

#include "core/OnboardingError.h"
#include "platform/desktopsettings/DesktopSettings.h"
#include "ui/AccessibleView.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace mb {

class CompactButton;

// The error banner of the onboarding and permission screens: a warning symbol, the
// error's title and message, and the buttons its case offers (Retry, or a way to the
// desktop's settings pane). Takes the full width it is given. Main thread only.
class OnboardingErrorBanner : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    OnboardingErrorBanner(OnboardingError error, std::function<void()> onRetry = {}, QWidget* parent = nullptr);

    const OnboardingError& error() const { return error_; }
    const std::function<void()>& onRetry() const { return onRetry_; }

    // Which buttons a case offers: Retry for the download and network cases (only
    // when a retry action is given), a settings pane for the permission cases.
    static bool offersRetry(OnboardingError::Case c);
    static std::optional<DesktopSettingsPane> settingsPane(OnboardingError::Case c);

    // Opens the pane in the desktop's settings. Goes through the opener, which tests
    // replace; an empty function restores the desktop's.
    static void openSystemSettings(DesktopSettingsPane pane);
    static void setSettingsOpener(std::function<void(DesktopSettingsPane)> opener);

    // The buttons shown, or nullptr when the case has none.
    CompactButton* retryButton() const { return retry_; }
    CompactButton* settingsButton() const { return settings_; }

    AccessibleFacts accessibleFacts() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OnboardingError error_;
    std::function<void()> onRetry_;
    CompactButton* retry_ = nullptr;
    CompactButton* settings_ = nullptr;
};

}  // namespace mb
