#pragma once

#include "session_window/SessionNotesLanguageNotice.h"

#include <QWidget>

#include <functional>

namespace mb {

class AppSettings;
class CompactButton;
class ThemeLabel;

// The bar above the session notes that says which language a format pinned for them, with
// a way to the Formats tab where that is set. Main thread only.
class SessionNotesLanguageNoticeBar : public QWidget {
    Q_OBJECT
public:
    // The ways into the settings that the application hands down.
    struct SettingsAccess {
        AppSettings* settings = nullptr;
        // Tells open result panels that the settings are about to open.
        std::function<void()> announceSettingsRequest;
        // Opens the settings window or brings it forward.
        std::function<void()> openSettings;
        // Gives the settings window the keyboard, whatever application had it.
        std::function<void()> activate;
    };

    SessionNotesLanguageNoticeBar(SessionNotesLanguageNotice::Pinned pinned, SettingsAccess access,
                                  QWidget* parent = nullptr);

    // "Notes in German — set on the Session Notes format".
    static QString message(const QString& code, const QString& formatName);
    // The tab first, then the request, the window and the keyboard, in that order.
    void openFormatsSettings();

    const SessionNotesLanguageNotice::Pinned& pinned() const { return pinned_; }
    CompactButton* openSettingsButton() const { return button_; }
    ThemeLabel* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SessionNotesLanguageNotice::Pinned pinned_;
    SettingsAccess access_;
    QWidget* banner_ = nullptr;
    ThemeLabel* message_ = nullptr;
    CompactButton* button_ = nullptr;
};

}  // namespace mb
