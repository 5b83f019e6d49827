/*
 * Shows one button that starts or stops a session, with a line of description and a reminder below
 * it. buttonState() turns the program's status and the availability of sessions into one of three
 * states, and both refresh() and press() ask for it afresh rather than storing it. Status signals
 * and a one-second clock lead to refresh(), which sets texts, enabling and the clock itself.
 * press() hands the matching command to a detached task.
 */
#include "menubar/SessionStartButton.h"

#include "dictation/DetachedTask.h"
#include "menubar/MenuHelpers.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/PrimaryButton.h"
#include "ui/RecordingTimer.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace mb {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("SessionStartButton", text); }

// An empty command is ignored, since calling an empty std::function would throw. The task gets its
// own copy of the command, so it does not depend on the caller's reference.
void runDetached(const std::function<QCoro::Task<void>()>& call) {
    if (!call) return;
    startDetachedTask([call](CancellationToken) { return call(); });
}
}  // namespace

// A recording in any mode but meeting makes the button unavailable, so it cannot stop a dictation.
// sessionsAvailable counts only for starting: a running session can be stopped even when it is
// false.
SessionStartButton::ButtonState SessionStartButton::buttonState(const StatusManager& status, bool sessionsAvailable) {
    const AppStatus& s = status.status();
    if (s.is(AppStatus::Case::recording))
        return status.recordingMode() == RecordingMode::meeting ? ButtonState::stop : ButtonState::unavailable;
    if (s.is(AppStatus::Case::ready) && sessionsAvailable) return ButtonState::start;
    return ButtonState::unavailable;
}

QString SessionStartButton::stopLabel(const QDateTime& start, const QDateTime& now) {
    return tr("Stop session") + QStringLiteral(" · ") +
           RecordingTimer::formatElapsed(RecordingTimer::elapsedSeconds(start, now));
}

SessionStartButton::SessionStartButton(AppSettings& settings, StatusManager& status, MenuCommands commands,
                                       QWidget* parent)
    : QWidget(parent), settings_(settings), status_(status), commands_(std::move(commands)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    button_ = new PrimaryButton(QString(), [this] { press(); }, this);
    row->addWidget(button_);
    row->addStretch(1);
    column->addLayout(row);
    description_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::fontCaption(), this);
    description_->setWordWrap(true);
    column->addWidget(description_);
    reminder_ = new ThemeLabel(tr("Please inform all participants that the conversation is being recorded."),
                               ThemeTokens::textMuted(), ThemeTokens::fontCaption(), this);
    reminder_->setWordWrap(true);
    column->addWidget(reminder_);
    setAccessibleDescription(tr("Same as pressing the session hotkey"));

    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, &SessionStartButton::refresh);
    // The three signals share one signature, which lets a single loop connect them. refresh()
    // reads everything anew, so the order in which they arrive does not matter.
    for (auto signal : {&StatusManager::statusChanged, &StatusManager::recordingModeChanged,
                        &StatusManager::recordingStartTimeChanged})
        connect(&status_, signal, this, &SessionStartButton::refresh);
    refresh();
}

// A missing callback counts as no session capture; the check before the call also keeps an empty
// std::function from being called.
SessionStartButton::ButtonState SessionStartButton::state() const {
    return buttonState(status_, commands_.sessionCaptureAvailable && commands_.sessionCaptureAvailable());
}

QString SessionStartButton::buttonLabel() const { return button_->label(); }
QString SessionStartButton::description() const { return description_->text(); }
// Reads the button although refresh() disables the whole row: Qt passes the disabled state down to
// the children.
bool SessionStartButton::isDimmed() const { return !button_->isEnabled(); }

void SessionStartButton::refresh() {
    const ButtonState st = state();
    const auto& start = status_.recordingStartTime();
    const QString startText = tr("Start session (%1)").arg(meetingHotkeyName(settings_));
    QString label = startText;
    // Without a known start time the label stands without a clock.
    if (st == ButtonState::stop) label = start ? stopLabel(*start, now()) : tr("Stop session");
    // Skipped when the text is unchanged. A new text can need another width, so the layout is told
    // to ask for the size again.
    if (button_->label() != label) {
        button_->setText(label);
        button_->updateGeometry();
    }
    description_->setText(st == ButtonState::stop ? tr("Recording — transcript and summary appear when you stop.")
                                                  : tr("Records a conversation or lecture and summarises it."));
    setEnabled(st != ButtonState::unavailable);
    // The accessible name leaves out the elapsed time, so it does not change with each tick of the
    // clock.
    setAccessibleName(st == ButtonState::stop ? tr("Stop session") : startText);
    button_->setAccessibleName(accessibleName());
    const bool ticking = st == ButtonState::stop && start.has_value();
    // Started only when idle, because start() on a running QTimer begins its interval again, and a
    // status signal in the middle of a second would delay the next tick.
    if (ticking && !clock_->isActive()) clock_->start();
    if (!ticking) clock_->stop();
}

// The state is worked out at the moment of the press, so a status that changed since the last
// redraw still picks the right command.
void SessionStartButton::press() {
    switch (state()) {
    case ButtonState::start: runDetached(commands_.sessionButtonPressed); break;
    case ButtonState::stop: runDetached(commands_.stopSession); break;
    case ButtonState::unavailable: break;
    }
}

}  // namespace mb
