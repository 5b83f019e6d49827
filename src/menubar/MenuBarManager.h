#pragma once

#include "menubar/MenuBarAppearance.h"
#include "menubar/MenuCommands.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace mb {

class AppSettings;
class AudioDeviceManager;
class MenuDropdownView;
class PointerPressWatcher;
class PopoverWindow;
class StatusManager;
class TrayIcon;

// A real number with one decimal ("%.1f"), for the timing lines of the logs.
QString formatOneDecimal(double value);

// The program's permanent surface: the tray icon that mirrors the application state
// (symbol and tint, cloud badge, update dot, recording clock, the whole state as
// accessible text) and the popover with the menu that a click on it opens. Bursts of state
// changes cost one appearance update. Main thread only.
class MenuBarManager : public QObject {
    Q_OBJECT
public:
    using TrayIconFactory = std::function<std::unique_ptr<TrayIcon>()>;

    // `makeTrayIcon`: the tray icon where a tray host runs, else the fallback window (the
    // default decides by asking the desktop).
    MenuBarManager(StatusManager& status, AppSettings& settings, AudioDeviceManager* audioDeviceManager,
                   MenuCommands commands, TrayIconFactory makeTrayIcon = {}, QObject* parent = nullptr);
    ~MenuBarManager() override;

    // The user-started update check; set by the application object.
    std::function<void()> checkForUpdatesAction;
    // The current date-time, for the clock.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // This program's build, to tell whether an offered build is newer.
    std::optional<QString> runningBuild;
    // Whether one of our windows has the keyboard focus.
    std::function<bool()> isApplicationActive;
    // Gives one of our windows the keyboard focus as the user's own choice would.
    std::function<void(QWidget*)> activateWindow;

    // The construction steps after the manager exists: the icon, the observation and the
    // first appearance.
    void start();

    void setupStatusItem();
    void updateAppearance();
    void observeStatus();
    void scheduleAppearanceUpdate();
    void startRecordingTimer();
    void stopRecordingTimer();
    void updateRecordingTitle();
    // A left click on the icon; `pointer` is where it happened.
    void statusItemClicked(QPoint pointer);
    void showPopover(bool makeKey);
    void closePopover();
    void raisePopoverWindow(bool makeKey);
    // Shows or raises the menu when the controller needs the user (the recording notice).
    void presentMenuSurface();
    // Timer off, popover closed, the outside-click watcher gone.
    void tearDown();

    TrayIcon* statusItem() const { return statusItem_.get(); }
    PopoverWindow* popover() const;
    MenuDropdownView* dropdown() const;
    bool isPopoverShown() const;
    bool isRecordingTimerRunning() const { return recordingTimer_ != nullptr; }
    bool appearanceUpdateScheduled() const { return appearanceUpdateScheduled_; }
    const MenuBarAppearance& appearance() const { return appearance_; }

    // A press anywhere on the display, in logical pixels: closes the popover when it is
    // outside it and outside the icon (a press on the icon is its own toggle).
    void pointerPressed(QPoint pointer);

private:
    void popoverClosed(PopoverWindow* window);
    // The menu's content no longer rebuilds on changes of the state or the devices.
    void stopFollowingState(QWidget* content);
    void focusWindowChanged();
    std::optional<QPoint> anchorPointer() const;

    StatusManager& status_;
    AppSettings& settings_;
    QPointer<AudioDeviceManager> audioDeviceManager_;
    MenuCommands commands_;
    TrayIconFactory makeTrayIcon_;
    std::unique_ptr<TrayIcon> statusItem_;
    QPointer<PopoverWindow> popover_;
    // Menus replaced by a new one, waiting for the turn that deletes them; the manager's end
    // takes them too, as their rows read the state it was given.
    QList<QPointer<PopoverWindow>> replacedPopovers_;
    QTimer* recordingTimer_ = nullptr;
    std::unique_ptr<PointerPressWatcher> eventMonitor_;
    bool appearanceUpdateScheduled_ = false;
    bool observing_ = false;
    bool popoverWasActive_ = false;
    MenuBarAppearance appearance_;
    std::optional<QPoint> lastClick_;
    std::optional<std::chrono::steady_clock::time_point> lastTransientClose_;
};

}  // namespace mb
