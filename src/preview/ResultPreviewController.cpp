#include "preview/ResultPreviewController.h"

#include "platform/accessibility/QtAccessibilityAnnouncer.h"
#include "platform/clipboard/SystemPasteboard.h"
#include "platform/log/Logger.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/windows/FrontmostApplication.h"
#include "platform/windows/WindowActivation.h"
#include "platform/windows/X11PanelStacking.h"
#include "preview/ResultPreviewView.h"

#include <QApplication>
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
#include <QWindow>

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

// Hears, for one open panel, what moves it behind Settings and floats it again: which window
// gets the keyboard, which window closes, and the application losing the keyboard.
class PanelCloseDelegate : public QObject {
public:
    PanelCloseDelegate(ResultPreviewController* owner, quint64 serial, std::function<bool(quint64)> stillOpen)
        : owner_(owner), serial_(serial), stillOpen_(std::move(stillOpen)) {
        // The keyboard passing between two of our windows leaves a moment where no window has
        // it, which Qt reports as the application going inactive once it outlasts Qt's own
        // grace: the application has only resigned when none of its windows takes it in ours.
        resigning_.setSingleShot(true);
        resigning_.setInterval(owner ? owner->resignGrace : std::chrono::milliseconds(0));
        connect(&resigning_, &QTimer::timeout, this, [this] {
            if (reachable()) owner_->applicationResignedActive();
        });
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
            if (!w) return;
            resigning_.stop();
            if (reachable()) owner_->windowBecameKey(w);
        });
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) resigning_.stop();
            else if (!resigning_.isActive()) resigning_.start();
        });
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow() && widget->windowHandle() && reachable())
                owner_->windowWillClose(widget->windowHandle());
        }
        return false;
    }

private:
    bool reachable() const { return owner_ && stillOpen_(serial_); }

    QPointer<ResultPreviewController> owner_;
    quint64 serial_;
    std::function<bool(quint64)> stillOpen_;
    QTimer resigning_;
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
    untilActive = [](quint32 window) { return WindowActivation::untilActive(window, pasteTargetWait); };
    stacking = std::make_unique<X11PanelStacking>();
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
    const QRect available = availableGeometry(icon && icon->isValid() ? icon->center() : at);
    // Centred under the icon (4 below it) or the pointer (20 below it), never flipped above
    // it; 8 inside the screen, the left and bottom margins winning on a small screen.
    const bool underIcon = icon && icon->isValid();
    const int centre = underIcon ? icon->center().x() : at.x();
    const int anchorTop = underIcon ? icon->bottom() + 1 + 4 : at.y() + 20;
    const int x = std::max(std::min(available.right() + 1 - size.width() - 8, centre - size.width() / 2),
                           available.left() + 8);
    const int y = std::min(std::max(anchorTop, available.top() + 8), available.bottom() + 1 - size.height() - 8);
    return {x, y};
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
    OneShot<Outcome>::Awaiter answer{pending.get()};
    co_return co_await answer;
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
    std::optional<quint32> front = frontWindow ? frontWindow() : std::nullopt;
    // A panel still fading out may hold the keyboard: the window before it is the one.
    if (front) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<ResultPanelWindow*>(w) && w->internalWinId() == *front) front = lastRestored_;
    }
    previousWindow_ = front;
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
    observePanel(serial);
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
    OneShot<SessionResultApply>::Awaiter answer{pending.get()};
    co_return co_await answer;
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
    panelDelegate_.reset();
    openSerial_ = 0;
    QPointer<ResultPreviewController> self(this);
    SessionResultApply answer{{action, attendees}, summary, format};
    const std::optional<quint32> previous = takePreviousWindow();
    fadeOutAndClose(window, sessionFadeMilliseconds, [self, pending, answer, previous] {
        if (self) self->giveKeyboardBack(previous);
        if (pending) pending->resume(answer);
    });
}

void ResultPreviewController::finish(ResultAction action, const QString& text, Format format) {
    Logger::general().debug("🪟 ResultPreview.finish() — action={}, textLen={}", pub(resultActionName(action)), text.size());
    if (!openSerial_) return;
    auto pending = std::exchange(continuation_, {});
    QPointer<QWidget> window = std::exchange(panel_, {});
    panelDelegate_.reset();
    openSerial_ = 0;
    QPointer<ResultPreviewController> self(this);
    const std::optional<quint32> previous = takePreviousWindow();
    fadeOutAndClose(window, fadeMilliseconds, [self, pending, action, text, format, previous] {
        Outcome outcome{action, text, format};
        const bool givenBack = self && self->giveKeyboardBack(previous);
        if (!pending) return;
        if (action != ResultAction::paste || !previous) {
            pending->resume(outcome);
            return;
        }
        // A newer panel holds the keyboard now: the paste must not go into it.
        if (!givenBack) outcome.pasteTargetReady = false;
        if (!givenBack || !self->untilActive) {
            pending->resume(outcome);
            return;
        }
        // The paste goes to the window that has the keyboard: only once it is the one
        // dictated into, which the window manager may take a moment to make it.
        [](std::shared_ptr<OneShot<Outcome>> pending, std::function<QCoro::Task<bool>(quint32)> wait, quint32 target,
           Outcome outcome) -> QCoro::Task<> {
            outcome.pasteTargetReady = co_await wait(target);
            if (!outcome.pasteTargetReady)
                Logger::general().info("🪟 ResultPreview: the window dictated into did not get the keyboard back in time");
            pending->resume(outcome);
        }(pending, self->untilActive, *previous, outcome);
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
    panelDelegate_.reset();
    const bool wasOpen = std::exchange(openSerial_, 0) != 0;
    if (wasOpen) giveKeyboardBack(takePreviousWindow());
    // Answered at once, before the panel has gone.
    if (pending) pending->resume({ResultAction::cancel, talkDraft_.text, talkDraft_.format});
    if (sessionPending) sessionPending->resume(sessionAnswer);
    if (wasOpen) fadeOutAndClose(window, fadeMilliseconds, {});
}

void ResultPreviewController::handleWindowClose() {
    if (!openSerial_) return;
    openSerial_ = 0;
    panel_.clear();
    panelDelegate_.reset();
    auto pending = std::exchange(continuation_, {});
    auto sessionPending = std::exchange(sessionResultContinuation_, {});
    sessionWindowInput_.reset();
    Logger::general().debug("🪟 ResultPreview.handleWindowClose() — title-bar X, resuming with cancel");
    giveKeyboardBack(takePreviousWindow());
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

std::optional<quint32> ResultPreviewController::takePreviousWindow() {
    const auto previous = std::exchange(previousWindow_, std::nullopt);
    if (previous) lastRestored_ = previous;
    return previous;
}

bool ResultPreviewController::giveKeyboardBack(std::optional<quint32> window) {
    // A panel that opened meanwhile keeps the keyboard.
    if (!window || openSerial_) return false;
    if (activateWindow) activateWindow(*window);
    return true;
}

void ResultPreviewController::observePanel(quint64 serial) {
    settingsOrder_ = ResultPanelSettingsOrder{serial, ResultPanelSettingsOrder::Phase::floating, {}};
    QPointer<ResultPreviewController> self(this);
    panelDelegate_ = std::make_unique<PanelCloseDelegate>(this, serial, [self](quint64 s) {
        return self && self->openSerial_ == s;
    });
}

bool ResultPreviewController::ordersOpenPanel() const {
    return openSerial_ && panel_ && settingsOrder_ && settingsOrder_->panel == openSerial_;
}

void ResultPreviewController::floatPanel() {
    Logger::general().debug("🪟 ResultPreview: panel {}", pub(QStringLiteral("floats again")));
    settingsOrder_->phase = ResultPanelSettingsOrder::Phase::floating;
    settingsOrder_->settings.clear();
    if (stacking) stacking->setFloating(quint32(panel_->winId()), true);
}

void ResultPreviewController::stepBehind(QWindow* settings) {
    Logger::general().debug("🪟 ResultPreview: panel {}", pub(QStringLiteral("steps behind Settings")));
    settingsOrder_->phase =
        settings ? ResultPanelSettingsOrder::Phase::behindSettings : ResultPanelSettingsOrder::Phase::awaitingSettings;
    settingsOrder_->settings = settings;
    if (!stacking) return;
    const auto panel = quint32(panel_->winId());
    stacking->setFloating(panel, false);
    if (settings) stacking->orderBelow(panel, quint32(settings->winId()));
}

void ResultPreviewController::settingsRequested() {
    if (!ordersOpenPanel() || settingsOrder_->phase == ResultPanelSettingsOrder::Phase::awaitingSettings) return;
    stepBehind(nullptr);
}

void ResultPreviewController::windowBecameKey(QWindow* window) {
    if (!window || !ordersOpenPanel()) return;
    const bool isPanel = window == panel_->windowHandle();
    switch (settingsOrder_->phase) {
    case ResultPanelSettingsOrder::Phase::awaitingSettings:
        // The first other window to get the keyboard after the request is taken for Settings.
        if (!isPanel) stepBehind(window);
        break;
    case ResultPanelSettingsOrder::Phase::behindSettings:
        if (isPanel) floatPanel();
        break;
    case ResultPanelSettingsOrder::Phase::floating: break;
    }
}

void ResultPreviewController::windowWillClose(QWindow* window) {
    if (!window || !ordersOpenPanel()) return;
    if (settingsOrder_->phase == ResultPanelSettingsOrder::Phase::behindSettings && settingsOrder_->settings == window)
        floatPanel();
}

void ResultPreviewController::applicationResignedActive() {
    if (!ordersOpenPanel() || settingsOrder_->phase == ResultPanelSettingsOrder::Phase::floating) return;
    floatPanel();
}

}  // namespace mb
