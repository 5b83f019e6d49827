/*
 * Keeps the tray icon in step with the status and runs the popover that opens from it. Status
 * signals lead to a deferred updateAppearance, which computes the appearance afresh, hands it to
 * the icon and starts or stops the clock. A click, or a request from elsewhere through
 * presentMenuSurface, leads to showPopover, which builds a new window each time. The popover goes
 * on a second click, a press outside it or the loss of focus, and popoverClosed then clears the
 * shared state. start() has to run first, since without an icon neither the appearance nor the
 * popover is shown.
 */
#include "menubar/MenuBarManager.h"

#include "audio/AudioDeviceManager.h"
#include "menubar/MenuBarIcon.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/PopoverWindow.h"
#include "platform/log/Logger.h"
#include "platform/tray/SystemTrayIcon.h"
#include "platform/tray/TrayFallbackWindow.h"
#include "platform/tray/TrayPlacement.h"
#include "platform/updates/UpdateFeed.h"
#include "platform/windows/PointerPressWatcher.h"
#include "platform/windows/WindowActivation.h"
#include "settings/StatusManager.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

namespace mb {

namespace {

// A press that closed the popover and the icon's activation that follows it are one
// click, when the icon's place is unknown and the press could not be told to be on it.
constexpr auto sameClickWindow = std::chrono::milliseconds(400);

const Logger& log() { return Logger::general(); }

}  // namespace

QString formatOneDecimal(double value) { return QString::asprintf("%.1f", value); }

// Sets up defaults only; the icon is created by start(). The focus hooks are public members and
// can be replaced afterwards.
MenuBarManager::MenuBarManager(StatusManager& status, AppSettings& settings, AudioDeviceManager* audioDeviceManager,
                               MenuCommands commands, TrayIconFactory makeTrayIcon, QObject* parent)
    : QObject(parent), runningBuild(currentAppBuild()), status_(status), settings_(settings),
      audioDeviceManager_(audioDeviceManager), commands_(std::move(commands)), makeTrayIcon_(std::move(makeTrayIcon)) {
    isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // Asks Qt first and then the window system by native id; winId() creates the native window if
    // there is none yet.
    activateWindow = [](QWidget* w) {
        w->activateWindow();
        WindowActivation::activate(quint32(w->winId()));
    };
    if (!makeTrayIcon_) {
        // Whether a tray host runs is asked when the icon is made, not when the manager is
        // constructed.
        makeTrayIcon_ = []() -> std::unique_ptr<TrayIcon> {
            if (SystemTrayIcon::hostAvailable()) return std::make_unique<SystemTrayIcon>();
            return std::make_unique<TrayFallbackWindow>();
        };
    }
    if (qApp) connect(qApp, &QGuiApplication::focusWindowChanged, this, &MenuBarManager::focusWindowChanged);
}

// The popovers are created without the manager as parent, so they are deleted by hand. A replaced
// one that is already gone reads as null, and deleting null does nothing.
MenuBarManager::~MenuBarManager() {
    if (popover_) delete popover_.data();
    for (const QPointer<PopoverWindow>& replaced : std::as_const(replacedPopovers_)) delete replaced.data();
}

void MenuBarManager::start() {
    setupStatusItem();
    observeStatus();
    updateAppearance();
}

void MenuBarManager::setupStatusItem() {
    statusItem_ = makeTrayIcon_();
    // A factory may return nothing; the manager then runs without an icon, which is why later uses
    // test the pointer.
    if (!statusItem_) return;
    // A placeholder until updateAppearance() sets the real state.
    MenuBarAppearance first;
    first.symbol = QStringLiteral("mic.circle");
    statusItem_->setIcon(MenuBarIcon::icon(first));
    statusItem_->setAccessibleLabel(QStringLiteral("Murmurbridge"));
    connect(statusItem_.get(), &TrayIcon::clicked, this, &MenuBarManager::statusItemClicked);
    statusItem_->show();
    log().info("🖥 MenuBar: status item shown as a {}", pub(statusItem_->kindName()));
}

void MenuBarManager::observeStatus() {
    // One connection per tracked value for the manager's life; every change asks for an
    // update and the flag folds a burst into one.
    if (observing_) return;
    observing_ = true;
    // The list compiles only because these signals share one type; a signal with other parameters
    // needs its own connect.
    for (auto signal : {&StatusManager::statusChanged, &StatusManager::isToggleModeChanged,
                        &StatusManager::recordingStartTimeChanged, &StatusManager::isAPIModeChanged,
                        &StatusManager::availableUpdateBuildChanged, &StatusManager::llmUnavailableChanged})
        connect(&status_, signal, this, &MenuBarManager::scheduleAppearanceUpdate);
}

// Three changes in one turn cost one update: the first sets the flag and queues it, the other two
// return here.
void MenuBarManager::scheduleAppearanceUpdate() {
    if (appearanceUpdateScheduled_) {
        log().debug("🔄 MenuBar: onChange coalesced (update already scheduled)");
        return;
    }
    appearanceUpdateScheduled_ = true;
    // One turn later, so every change made in this turn has landed.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so that a change made while it runs queues another one
        // instead of being lost.
        appearanceUpdateScheduled_ = false;
        log().debug("🔄 MenuBar: onChange → updateAppearance()");
        updateAppearance();
        observeStatus();
    });
}

void MenuBarManager::updateAppearance() {
    QElapsedTimer timer;
    timer.start();
    if (!statusItem_) return;
    appearance_ = MenuBarAppearance::of(status_, runningBuild);
    statusItem_->setIcon(MenuBarIcon::icon(appearance_));
    statusItem_->setStatusText(appearance_.statusText);
    // Both calls can be repeated: starting a running clock or stopping a stopped one does no harm.
    if (appearance_.runsClock)
        startRecordingTimer();
    else
        stopRecordingTimer();
    statusItem_->setAccessibleLabel(appearance_.accessibilityLabel);
    statusItem_->setToolTip(appearance_.toolTip);
    log().debug("🖥 MenuBar: updateAppearance() done in {}ms — status={}", pub(formatOneDecimal(timer.nsecsElapsed() / 1e6)),
                pub(statusLogText(status_.status())));
}

void MenuBarManager::startRecordingTimer() {
    // Every appearance update during a recording comes through here; a restart each time would
    // keep pushing back the next tick.
    if (recordingTimer_) return;
    log().debug("🖥 MenuBar: startRecordingTimer()");
    // Shows the time at once, as the first timeout is a second away.
    updateRecordingTitle();
    recordingTimer_ = new QTimer(this);
    recordingTimer_->setInterval(1000);
    // Coarse timing is enough because each tick works out the time from the recording's start, so
    // late ticks do not add up.
    recordingTimer_->setTimerType(Qt::CoarseTimer);
    connect(recordingTimer_, &QTimer::timeout, this, &MenuBarManager::updateRecordingTitle);
    recordingTimer_->start();
}

void MenuBarManager::stopRecordingTimer() {
    delete recordingTimer_;
    // The null pointer is also what isRecordingTimerRunning() reports as stopped.
    recordingTimer_ = nullptr;
    if (statusItem_) statusItem_->setTitle(QString());
}

void MenuBarManager::updateRecordingTitle() {
    if (statusItem_) statusItem_->setTitle(recordingTitle(status_.recordingStartTime(), now()));
}

PopoverWindow* MenuBarManager::popover() const { return popover_.data(); }

MenuDropdownView* MenuBarManager::dropdown() const {
    return popover_ ? qobject_cast<MenuDropdownView*>(popover_->content()) : nullptr;
}

bool MenuBarManager::isPopoverShown() const { return popover_ && popover_->isVisible(); }

// Toggles the popover. The position is kept even when the click closes it, as a later show may
// need it for placement.
void MenuBarManager::statusItemClicked(QPoint pointer) {
    log().debug("🖥 MenuBar: statusItemClicked() — popover.isShown={}", isPopoverShown());
    lastClick_ = pointer;
    if (isPopoverShown()) {
        closePopover();
        return;
    }
    // Applies only while the icon's place is unknown, since pointerPressed otherwise leaves
    // presses on the icon alone. A click 150 ms after such a close is swallowed; one after 600 ms
    // opens the menu again.
    if (lastTransientClose_ && !(statusItem_ && statusItem_->geometry()) &&
        std::chrono::steady_clock::now() - *lastTransientClose_ < sameClickWindow) {
        // The press of this click already closed the popover: the toggle is done.
        lastTransientClose_.reset();
        return;
    }
    showPopover(true);
}

// The cursor stands in when the menu is shown before any click on the icon.
std::optional<QPoint> MenuBarManager::anchorPointer() const {
    if (lastClick_) return lastClick_;
    return QCursor::pos();
}

void MenuBarManager::showPopover(bool makeKey) {
    QElapsedTimer timer;
    timer.start();
    log().debug("🖥 MenuBar: showPopover() ENTER");
    if (!statusItem_) return;
    if (popover_) {
        // Built anew on every show: the old window and its rows go. This can run inside a
        // click on one of those rows (a session start that opens the recording notice), so
        // the window is hidden and cut off now, and deleted once that event is over.
        PopoverWindow* old = popover_.data();
        // Forgotten and disconnected before it is hidden, so that the old window's closing does
        // not run popoverClosed in the middle of building the new one.
        popover_.clear();
        old->disconnect(this);
        QObject::disconnect(old, nullptr, old, nullptr);
        if (QWidget* content = old->content()) {
            QObject::disconnect(content, nullptr, old, nullptr);
            stopFollowingState(content);
        }
        old->hide();
        old->deleteLater();
        // Drops the entries whose windows have been deleted since, so the list does not grow with
        // each show.
        replacedPopovers_.removeAll(nullptr);
        replacedPopovers_ << old;
    }
    // The closure is handed to the menu and may be called late; the guarded pointer turns that
    // into a no-op once the manager is gone.
    QPointer<MenuBarManager> self(this);
    auto* content = new MenuDropdownView(status_, settings_, audioDeviceManager_.data(), commands_,
                                         [self] {
                                             log().debug("⚙️ closePopover closure fired");
                                             if (self) self->closePopover();
                                         },
                                         checkForUpdatesAction);
    auto* window = new PopoverWindow(content, makeKey);
    popover_ = window;
    connect(window, &PopoverWindow::closed, this, [this, window] { popoverClosed(window); });
    // Runs again whenever the content or its height changes. The size is fitted first because the
    // origin depends on it, and the icon's place is asked anew each time. Without that place, the
    // pointer decides both the screen area and the position.
    const auto place = [this, window] {
        window->fitToContent();
        const std::optional<QRect> icon = statusItem_ ? statusItem_->geometry() : std::nullopt;
        const QPoint pointer = anchorPointer().value_or(QPoint());
        const QRect area = statusItem_ ? statusItem_->availableArea(icon ? icon->center() : pointer) : QRect();
        window->move(TrayPlacement::windowOrigin(window->size(), icon, pointer, area));
    };
    connect(content, &MenuDropdownView::contentChanged, window, place);
    connect(window, &PopoverWindow::contentHeightChanged, window, place);
    // Placed before it is shown, so the window does not appear elsewhere and jump.
    place();
    window->show();
    if (makeKey && activateWindow) activateWindow(window);
    // A watcher left from a replaced popover is reused; popoverClosed removes it when no popover
    // remains.
    if (!eventMonitor_) {
        eventMonitor_ = std::make_unique<PointerPressWatcher>();
        connect(eventMonitor_.get(), &PointerPressWatcher::pressed, this, [this](QPoint x11) {
            // Converts device pixels to the logical ones window geometry uses: at a ratio of 2,
            // (300, 41) becomes (150, 21).
            const qreal dpr = popover_ ? popover_->devicePixelRatioF() : 1.0;
            pointerPressed(QPoint(qRound(x11.x() / dpr), qRound(x11.y() / dpr)));
        });
    }
    log().debug("🖥 MenuBar: showPopover() DONE in {}ms", pub(formatOneDecimal(timer.nsecsElapsed() / 1e6)));
}

void MenuBarManager::closePopover() {
    log().debug("🖥 MenuBar: closePopover()");
    if (popover_) popover_->close();
}

void MenuBarManager::popoverClosed(PopoverWindow* window) {
    // A closed menu no longer follows the state; the window itself goes at the next turn.
    if (QWidget* content = window->content()) stopFollowingState(content);
    // Only the current popover is forgotten; the closing of another window must leave a newer one
    // in place.
    if (popover_ == window) popover_.clear();
    popoverWasActive_ = false;
    if (!popover_) eventMonitor_.reset();
}

// Cuts the connections received by the content widget itself; the manager's own connections to the
// status stay.
void MenuBarManager::stopFollowingState(QWidget* content) {
    QObject::disconnect(&status_, nullptr, content, nullptr);
    if (audioDeviceManager_) QObject::disconnect(audioDeviceManager_, nullptr, content, nullptr);
}

void MenuBarManager::raisePopoverWindow(bool makeKey) {
    if (!popover_) return;
    log().debug("🖥 MenuBar: raisePopoverWindow(makeKey: {}) — popover shown, app was inactive", makeKey);
    if (makeKey && !popover_->takesFocus()) {
        // A shown window's flags stay as they are: one that must take the focus is made anew.
        showPopover(true);
        return;
    }
    popover_->raise();
    if (makeKey && activateWindow) activateWindow(popover_);
    // The notice comes after the menu, so it ends up in front and takes the focus last.
    if (MenuDropdownView* menu = dropdown(); menu && menu->recordingNotice()) {
        menu->recordingNotice()->raise();
        if (makeKey && activateWindow) activateWindow(menu->recordingNotice());
    }
}

// Does nothing when the menu is already open in the active application. Otherwise it opens or
// raises it, with the focus in the ready state, for example, but without it while recording or
// processing.
void MenuBarManager::presentMenuSurface() {
    const AppStatus& s = status_.status();
    const bool capture = s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing);
    if (isPopoverShown() && isApplicationActive && isApplicationActive()) return;
    // During a capture the keyboard stays with the application being dictated into.
    const bool makeKey = !capture;
    if (isPopoverShown())
        raisePopoverWindow(makeKey);
    else
        showPopover(makeKey);
}

void MenuBarManager::tearDown() {
    stopRecordingTimer();
    closePopover();
    // Also covers the case where there was no popover left to close.
    eventMonitor_.reset();
}

// A press closes the popover only if it misses the popover, any modal or popup window over it, and
// the icon.
void MenuBarManager::pointerPressed(QPoint pointer) {
    if (!isPopoverShown()) return;
    if (popover_->frameGeometry().contains(pointer)) return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != popover_ && w->isVisible() && w->isWindow() &&
            (w->windowModality() != Qt::NonModal || w->windowType() == Qt::Popup) && w->frameGeometry().contains(pointer))
            return;  // a press in the notice over the menu, or in a menu dropped down from it
    if (statusItem_) {
        // Closing here would make the click that follows open the menu again, so the toggle is
        // left to statusItemClicked.
        if (const auto icon = statusItem_->geometry(); icon && icon->contains(pointer)) return;
    }
    log().debug("🖥 MenuBar: click outside — closing the popover");
    // Noted for statusItemClicked, which uses it to recognise the same click when the icon's place
    // is unknown.
    lastTransientClose_ = std::chrono::steady_clock::now();
    closePopover();
}

void MenuBarManager::focusWindowChanged() {
    if (!popover_) return;
    QWindow* focus = QGuiApplication::focusWindow();
    QWindow* mine = popover_->windowHandle();
    // Follows the chain of transient parents, so a dialog opened from the menu counts as part of
    // it. A null window, when the focus is in another application, counts as foreign.
    const auto ours = [&](QWindow* w) {
        for (; w; w = w->transientParent())
            if (w == mine) return true;
        return false;
    };
    if (ours(focus)) {
        // Remembered because a menu shown without the focus, as during a recording, must not close
        // just because another window has it.
        popoverWasActive_ = true;
        return;
    }
    // Another window became active after the popover had the focus: it is done with.
    if (popoverWasActive_) closePopover();
}

}  // namespace mb
