#pragma once

#include "core/ActionBanner.h"
#include "core/SettingsTabType.h"
#include "ui/AccessibleView.h"
#include "ui/ThemeTokens.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace mb {

class AppSettings;
class StatusManager;

// One banner of the menu: its symbol and message, a dismiss button and, for the kinds that
// have one, the button that leads to the fix. Follows the status; keeps no state of its own.
// Main thread only.
class ActionBannerView : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static constexpr int maxLines = 4;
    struct Look {
        QString symbol;
        ThemeColor tint;
        std::optional<QString> buttonLabel;
        QString buttonHint;
    };
    // The desktop's own settings: the sound-input pane for the microphone banner.
    struct Openers {
        std::function<void(SettingsTabType)> settingsTab;
        std::function<void()> microphoneSettings;
    };
    static Look look(const ActionBanner::Kind& kind);

    ActionBannerView(ActionBanner banner, AppSettings& settings, StatusManager& status, Openers openers,
                     QWidget* parent = nullptr);

    const ActionBanner& banner() const { return banner_; }
    void dismiss();
    void switchSpeechLanguage(const QString& code);
    void openSettings(SettingsTabType tab);
    void openMicrophonePrivacySettings();

    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void act();

    ActionBanner banner_;
    AppSettings& settings_;
    StatusManager& status_;
    Openers openers_;
    Look look_;
};

}  // namespace mb
