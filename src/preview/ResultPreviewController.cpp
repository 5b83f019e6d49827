#include "preview/ResultPreviewController.h"

#include "platform/accessibility/QtAccessibilityAnnouncer.h"
#include "platform/clipboard/SystemPasteboard.h"
#include "platform/log/Logger.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/tray/TrayPlacement.h"
#include "platform/windows/FrontmostApplication.h"
#include "platform/windows/WindowActivation.h"
#include "preview/ResultPreviewView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>
#include <utility>

namespace mb {

QString resultActionName(ResultAction action) {
    switch (action) {
    case ResultAction::paste: return QStringLiteral("paste");
    case ResultAction::copy: return QStringLiteral("copy");
    case ResultAction::cancel: return QStringLiteral("cancel");
    }
    return {};
}

// The one-shot answer a caller waits for; resumed at most once.
template <class T> class ResultPreviewController::OneShot {
public:
    void resume(T value) {
        if (result_) return;
        result_ = std::move(value);
        if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
    }
    // What the caller awaits; the awaiting frame keeps the answer alive. A plain pointer:
    // GCC 12 releases a temporary's shared_ptr in a co_await expression twice.
    struct Awaiter {
        OneShot* pending;
        bool await_ready() const noexcept { return pending->result_.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter_ = waiter; }
        T await_resume() { return *pending->result_; }
    };

private:
    std::optional<T> result_;
    std::coroutine_handle<> waiter_;
};

QString meetingResultActionName(MeetingResultAction action) {
    switch (action) {
    case MeetingResultAction::createEmail: return QStringLiteral("createEmail");
    case MeetingResultAction::copyAll: return QStringLiteral("copyAll");
    case MeetingResultAction::saveOnly: return QStringLiteral("saveOnly");
    case MeetingResultAction::cancel: return QStringLiteral("cancel");
    }
    return {};
}

namespace {

// The panel's window: a tool window with a title bar, close button and resize, above
// other windows. It tells its owner when the user closes it from the title bar.
class ResultPanelWindow : public QWidget {
public:
    explicit ResultPanelWindow(QWidget* content)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
        setObjectName(QStringLiteral("MurmurbridgeResultPreview"));
        setWindowTitle(QStringLiteral("Preview"));
        setAccessibleName(QCoreApplication::translate("ResultPreviewController", "Transcription preview"));
        setAttribute(Qt::WA_QuitOnClose, false);
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(this);
        layout->addWidget(content);
        resize(360, 220);
    }
    std::function<void()> onUserClose;

protected:
    void closeEvent(QCloseEvent* e) override {
        QWidget::closeEvent(e);
        // Not inline: the owner ends the panel in a later turn, as a late close must find
        // a newer panel untouched.
        if (auto handler = std::exchange(onUserClose, {})) QTimer::singleShot(0, handler);
    }
};

// The panel's fade and slide together, over the fade's duration.
QParallelAnimationGroup* animatePanel(QWidget* window, qreal opacity, QPoint origin, QEasingCurve::Type curve,
                                      int durationMs) {
    auto* group = new QParallelAnimationGroup(window);
    const std::pair<const char*, QVariant> targets[] = {{"windowOpacity", opacity}, {"pos", origin}};
    for (const auto& [property, value] : targets) {
        auto* animation = new QPropertyAnimation(window, property, group);
        animation->setDuration(durationMs);
        animation->setEndValue(value);
        animation->setEasingCurve(curve);
    }
    return group;
}

}  // namespace

ResultPreviewController::ResultPreviewController(QObject* parent) : QObject(parent) {
    pointer = [] { return QCursor::pos(); };
    availableGeometry = [](QPoint p) {
        if (QScreen* s = QGuiApplication::screenAt(p)) return s->availableGeometry();
        if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
        return QRect(0, 0, 1920, 1080);
    };
    reduceMotion = [] { return ReduceMotion::isOn(); };
    frontWindow = [] { return FrontmostApplication::frontWindowID(); };
    activateWindow = [](quint32 window) { WindowActivation::activate(window); };
}

ResultPreviewController::~ResultPreviewController() {
    // A caller still waiting is told the panel went away.
    if (auto pending = std::exchange(continuation_, {})) pending->resume({ResultAction::cancel, talkDraft_.text, talkDraft_.format});
    if (auto pending = std::exchange(sessionResultContinuation_, {})) pending->resume(SessionResultApply{});
    if (panel_) panel_->deleteLater();
}

QPoint ResultPreviewController::panelOrigin(QSize size) const {
    const std::optional<QRect> icon = trayIconGeometry ? trayIconGeometry() : std::nullopt;
    const QPoint at = pointer();
    const QRect available = availableGeometry(icon ? icon->center() : at);
    return TrayPlacement::windowOrigin(size, icon, at, available);
}

QCoro::Task<ResultPreviewController::Outcome> ResultPreviewController::showPreview(QString text, QString contextLabel,
                                                                                    QString rawText, Reprocess reprocess) {
    Logger::general().debug("🪟 ResultPreview.showPreview() — textLen={}, context=\"{}\"", text.size(), contextLabel);
    if (presenter) co_return co_await presenter(std::move(text), std::move(contextLabel), std::move(rawText),
                                                 std::move(reprocess));
    dismiss();
    talkDraft_ = {text, Format::verbatim};
    auto pending = std::make_shared<OneShot<Outcome>>();
    continuation_ = pending;  // stored before the panel exists
    presentTalkPanel(std::move(text), std::move(contextLabel), std::move(rawText), std::move(reprocess));
    co_return co_await OneShot<Outcome>::Awaiter{pending.get()};
}

void ResultPreviewController::presentTalkPanel(QString text, QString contextLabel, QString rawText,
                                               Reprocess reprocess) {
    QPointer<ResultPreviewController> self(this);
    const quint64 serial = ++lastSerial_;
    ResultPreviewView::DraftChange onDraftChange = [self, serial](const QString& t, Format f) {
        if (self && self->openSerial_ == serial) self->talkDraft_ = {t, f};
    };
    ResultPreviewView::Action onAction = [self, serial](ResultAction a, const QString& t, Format f) {
        if (self && self->openSerial_ == serial) self->finish(a, t, f);
    };
    // The desktop's clipboard and screen reader unless the caller gave others.
    if (!services.pasteboard) services.pasteboard = new SystemPasteboard(this);
    if (!services.announcer) services.announcer = new QtAccessibilityAnnouncer(this);
    auto* view = new ResultPreviewView(std::move(text), std::move(contextLabel), std::move(rawText), std::move(reprocess),
                                       languageMismatch, std::move(onDraftChange), std::move(onAction),
                                       {services.settings, services.formatLibrary, services.pasteboard, services.announcer});
    presentPanel(view, QStringLiteral("Preview"), tr("Transcription preview"), QSize(360, 220), fadeMilliseconds, serial);
}

QWidget* ResultPreviewController::presentPanel(QWidget* content, const QString& title, const QString& accessibleName,
                                               QSize minimum, int fadeMs, quint64 serial) {
    QPointer<ResultPreviewController> self(this);
    auto* window = new ResultPanelWindow(content);
    window->setWindowTitle(title);
    window->setAccessibleName(accessibleName);
    // Only the panel that is still the open one ends through its title bar.
    window->onUserClose = [self, serial] {
        if (self && self->openSerial_ == serial) self->handleWindowClose();
    };

    window->adjustSize();
    const QSize size = window->size().expandedTo(minimum);
    window->resize(size);
    const QPoint origin = panelOrigin(size);
    previousWindow_ = frontWindow ? frontWindow() : std::nullopt;
    if (reduceMotion()) {
        window->setWindowOpacity(1.0);
        window->move(origin);
        window->show();
    } else {
        window->setWindowOpacity(0.0);
        window->move(origin - QPoint(0, slidePoints));
        window->show();
        animatePanel(window, 1.0, origin, QEasingCurve::OutCubic, fadeMs)->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // X11 gives a window the keyboard only by activating it; the window before it gets the
    // keyboard back when the panel ends.
    window->raise();
    window->activateWindow();
    openSerial_ = serial;
    panel_ = window;  // last, once it is on screen
    Q_EMIT panelShown(window);
    return window;
}

QCoro::Task<SessionResultApply> ResultPreviewController::showSessionResultPreview(SessionContentFactory makeContent) {
    Logger::general().debug("🪟 ResultPreview.showSessionResultPreview()");
    dismiss();
    auto pending = std::make_shared<OneShot<SessionResultApply>>();
    sessionResultContinuation_ = pending;  // stored before the window exists
    sessionWindowInput_ = std::make_shared<SessionWindowInput>();
    QPointer<ResultPreviewController> self(this);
    const quint64 serial = ++lastSerial_;
    // A late action of a window that has ended reaches nothing, also while a newer panel is open.
    SessionAction onAction = [self, serial](MeetingResultAction a, const QString& attendees,
                                            const MeetingSummary& summary, Format f) {
        if (self && self->openSerial_ == serial) self->sessionResultFinish(a, attendees, summary, f);
    };
    QWidget* content = makeContent ? makeContent(sessionWindowInput_, std::move(onAction)) : nullptr;
    if (!content) content = new QWidget;
    presentPanel(content, tr("Session Notes"), tr("Session result"), QSize(360, 420), sessionFadeMilliseconds, serial);
    co_return co_await OneShot<SessionResultApply>::Awaiter{pending.get()};
}

QStringList ResultPreviewController::parseAttendees(const QString& text) {
    QStringList names;
    static const QRegularExpression separators(QStringLiteral("[,;\n]"));
    for (const QString& piece : text.split(separators, Qt::SkipEmptyParts))
        if (const QString name = piece.trimmed(); !name.isEmpty()) names << name;
    return names;
}

void ResultPreviewController::sessionResultFinish(MeetingResultAction action, const QString& attendeesText,
                                                  const MeetingSummary& summary, Format format) {
    const QStringList attendees = parseAttendees(attendeesText);
    Logger::general().debug("🪟 ResultPreview.sessionResultFinish() — action={}, attendees={}, format={}",
                            pub(meetingResultActionName(action)), attendees.size(), pub(formatRawValue(format)));
    if (!openSerial_) return;
    auto pending = std::exchange(sessionResultContinuation_, {});
    sessionWindowInput_.reset();
    QPointer<QWidget> window = std::exchange(panel_, {});
    openSerial_ = 0;
    QPointer<ResultPreviewController> self(this);
    SessionResultApply answer{{action, attendees}, summary, format};
    fadeOutAndClose(window, sessionFadeMilliseconds, [self, pending, answer] {
        if (self) self->restorePreviousWindow();
        if (pending) pending->resume(answer);
    });
}

void ResultPreviewController::finish(ResultAction action, const QString& text, Format format) {
    Logger::general().debug("🪟 ResultPreview.finish() — action={}, textLen={}", pub(resultActionName(action)), text.size());
    if (!openSerial_) return;
    auto pending = std::exchange(continuation_, {});
    QPointer<QWidget> window = std::exchange(panel_, {});
    openSerial_ = 0;
    QPointer<ResultPreviewController> self(this);
    fadeOutAndClose(window, fadeMilliseconds, [self, pending, action, text, format] {
        if (self) self->restorePreviousWindow();
        if (pending) pending->resume({action, text, format});
    });
}

void ResultPreviewController::dismiss() {
    Logger::general().debug("🪟 ResultPreview.dismiss() — panel={}, continuation={}, sessionResultContinuation={}",
                            openSerial_ != 0, continuation_ != nullptr, sessionResultContinuation_ != nullptr);
    auto pending = std::exchange(continuation_, {});
    auto sessionPending = std::exchange(sessionResultContinuation_, {});
    // Attendees typed so far are kept: the session is saved with them.
    SessionResultApply sessionAnswer;
    if (sessionPending && sessionWindowInput_ && sessionWindowInput_->keep)
        sessionAnswer.outcome = {MeetingResultAction::saveOnly, parseAttendees(sessionWindowInput_->keep())};
    sessionWindowInput_.reset();
    QPointer<QWidget> window = std::exchange(panel_, {});
    const bool wasOpen = std::exchange(openSerial_, 0) != 0;
    if (wasOpen) restorePreviousWindow();
    // Answered at once, before the panel has gone.
    if (pending) pending->resume({ResultAction::cancel, talkDraft_.text, talkDraft_.format});
    if (sessionPending) sessionPending->resume(sessionAnswer);
    if (wasOpen) fadeOutAndClose(window, fadeMilliseconds, {});
}

void ResultPreviewController::handleWindowClose() {
    if (!openSerial_) return;
    openSerial_ = 0;
    panel_.clear();
    auto pending = std::exchange(continuation_, {});
    auto sessionPending = std::exchange(sessionResultContinuation_, {});
    sessionWindowInput_.reset();
    Logger::general().debug("🪟 ResultPreview.handleWindowClose() — title-bar X, resuming with cancel");
    restorePreviousWindow();
    if (pending) pending->resume({ResultAction::cancel, talkDraft_.text, talkDraft_.format});
    if (sessionPending) sessionPending->resume(SessionResultApply{});
}

void ResultPreviewController::fadeOutAndClose(QWidget* panel, int fadeMs, std::function<void()> done) {
    QPointer<QWidget> window(panel);
    if (auto* w = dynamic_cast<ResultPanelWindow*>(panel)) w->onUserClose = {};  // its end is decided already
    // Runs once: after the fade, or when the window goes some other way first.
    auto close = [window, done = std::make_shared<std::function<void()>>(std::move(done))] {
        if (window) window->close();
        if (auto d = std::exchange(*done, {})) d();
    };
    if (!window || reduceMotion()) {
        close();
        return;
    }
    connect(window, &QObject::destroyed, this, close);
    auto* group = animatePanel(window, 0.0, window->pos() - QPoint(0, slidePoints), QEasingCurve::InCubic, fadeMs);
    connect(group, &QAbstractAnimation::finished, this, [close] { QTimer::singleShot(0, close); });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ResultPreviewController::restorePreviousWindow() {
    if (const auto previous = std::exchange(previousWindow_, std::nullopt); previous && activateWindow)
        activateWindow(*previous);
}

}  // namespace mb
