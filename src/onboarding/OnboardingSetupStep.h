/*
 * Declares a widget that keeps the last permission reading, the clash message and the key
 * recorder, and exposes its parts through read-only accessors. Public actions change that state or
 * the settings, and the private redraw() carries the result to the widgets. Polling is tied to the
 * show and hide events, so callers do not start or stop it.
 */
#pragma once

#include "core/OnboardingError.h"
#include "onboarding/PermissionSource.h"
#include "platform/keys/KeyCode.h"
#include "ui/AccessibleView.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace mb {

class AppSettings;
class HotkeyRecorder;
class OnboardingButton;
class OnboardingErrorBanner;
class PermissionCard;
class ThemeLabel;

// The second onboarding screen: the microphone and key-access cards with their banner, the
// Talk key and Next. Polls the permissions while on screen. Main thread only.
class OnboardingSetupStep : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 1000;

    // All permission queries, requests and pane openings go through the given source, so another
    // source can take the system's place.
    OnboardingSetupStep(AppSettings& settings, std::function<void()> onContinue, QWidget* parent = nullptr,
                        PermissionSource permissions = PermissionSource::system());
    // Defined in the .cpp, where HotkeyRecorder is complete, as the unique_ptr member requires.
    ~OnboardingSetupStep() override;

    void refreshPermissions();
    void microphoneAction();
    void openAccessibilitySettings();
    void startRecordingHotkey();
    void applyRecordedHotkey(KeyCode keyCode, const QString& name);

    bool micGranted() const { return micGranted_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    // Holds one error at most, the one the banner shows.
    const std::optional<OnboardingError>& permissionError() const { return permissionError_; }
    const std::optional<QString>& clashMessage() const { return clashMessage_; }
    bool isPolling() const { return pollTimer_.isActive(); }

    PermissionCard* microphoneCard() const { return micCard_; }
    PermissionCard* accessibilityCard() const { return accessibilityCard_; }
    // Null while no error is shown. A redraw may delete the banner, so don't keep the pointer.
    OnboardingErrorBanner* banner() const { return banner_; }
    ThemeLabel* keyTitle() const { return keyTitle_; }
    QWidget* keyChip() const { return chip_; }
    QAbstractButton* recordButton() const { return recordButton_; }
    ThemeLabel* clashNote() const { return clashNote_; }
    HotkeyRecorder& keyRecorder() const { return *keyRecorder_; }
    OnboardingButton* nextButton() const { return next_; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void startPolling();
    void stopOnLeaving();
    void redraw();

    // Held by reference: the settings must outlive the step.
    AppSettings& settings_;
    // May be empty; Next then only stops the polling and recording.
    std::function<void()> onContinue_;
    PermissionSource permissions_;
    bool micGranted_ = false;
    bool accessibilityGranted_ = false;
    std::optional<OnboardingError> permissionError_;
    QTimer pollTimer_;
    std::unique_ptr<HotkeyRecorder> keyRecorder_;
    // Set while the last recorded key was refused; cleared by a new recording or an accepted key.
    std::optional<QString> clashMessage_;

    PermissionCard* micCard_;
    PermissionCard* accessibilityCard_;
    QVBoxLayout* bannerSlot_;
    OnboardingErrorBanner* banner_ = nullptr;
    ThemeLabel* keyTitle_;
    QWidget* chip_;
    QAbstractButton* recordButton_;
    ThemeLabel* clashNote_;
    OnboardingButton* next_;
};

}  // namespace mb
