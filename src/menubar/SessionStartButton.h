#pragma once

#include "menubar/MenuCommands.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

namespace mb {

class AppSettings;
class PrimaryButton;
class StatusManager;
class ThemeLabel;

// The session row of the menu: starts a session like the Session key when the program is
// ready, stops the running session (with its clock) while one records, and is dimmed and
// disabled otherwise, also while this build cannot record sessions. Under it stand what it
// does and the reminder to tell everyone they are recorded. Main thread only.
class SessionStartButton : public QWidget {
    Q_OBJECT
public:
    enum class ButtonState { start, stop, unavailable };

    SessionStartButton(AppSettings& settings, StatusManager& status, MenuCommands commands, QWidget* parent = nullptr);

    static ButtonState buttonState(const StatusManager& status, bool sessionsAvailable);
    // "Stop session · 62:05"; a start in the future reads 0:00.
    static QString stopLabel(const QDateTime& start, const QDateTime& now);

    ButtonState state() const;
    QString buttonLabel() const;
    QString description() const;
    // Drawn faded: the kit's disabled look, while the stack is disabled.
    bool isDimmed() const;
    // The button's click.
    void press();

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

private:
    void refresh();

    AppSettings& settings_;
    StatusManager& status_;
    MenuCommands commands_;
    PrimaryButton* button_ = nullptr;
    ThemeLabel* description_ = nullptr;
    ThemeLabel* reminder_ = nullptr;
    QTimer* clock_ = nullptr;
};

}  // namespace mb
