#pragma once

#include "dictation/HotkeyManager.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;

// The application controller's handle on the global hot keys: owns the HotkeyManager,
// copies the key settings into it, turns each of its callbacks into a main-thread task
// running one of the application's handlers, restarts it when the key settings change,
// renames both keys when the keyboard layout changes, and takes the keys down at quit.
// Main thread only.
class HotkeyController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* meetingHotkeyKeyCodeKey = "meetingHotkeyKeyCode";
    static constexpr const char* meetingHotkeyNameKey = "meetingHotkeyName";
    static constexpr KeyCode defaultMeetingHotkeyCode = KeyCodes::f7;

    struct Handlers {
        std::function<QCoro::Task<>()> onTalkKeyDown;
        std::function<QCoro::Task<>()> onTalkKeyUp;
        std::function<QCoro::Task<>()> onSessionKeyDown;
        std::function<QCoro::Task<>()> onSessionKeyUp;
        std::function<void(const QString& message)> onError;
        std::function<void(const QString& keyName)> onReady;
        std::function<void(KeyCode, const QString& name)> onKeyCodeChanged;
    };

    explicit HotkeyController(QObject* parent = nullptr);
    ~HotkeyController() override;

    HotkeyManager& hotkeyManager() { return *hotkeyManager_; }
    bool hotkeySetUp() const { return hotkeySetUp_; }
    bool isObservingKeyboardLayout() const { return bool(keyboardLayoutObserver_); }

    // Discards the Talk capture begun by the press at that time.
    std::function<QCoro::Task<>(ContinuousClock::time_point keyDownAt)> onDiscardRecording;

    // Installs the relays and starts the manager, once.
    void setUp(AppSettings& settings, Handlers handlers);
    // The Talk key, the Session key or the mode changed.
    void updateTalkHotkey(AppSettings& settings);
    // Sets the keys up again; whether a tap is installed afterwards. False before setUp.
    bool restart(AppSettings& settings);
    void startObservingKeyboardLayout(AppSettings& settings);
    void tearDown();

    // The display names follow the new layout; key codes stay.
    void keyboardLayoutChanged(AppSettings& settings);

    // The Session key's stored code, or F7 when absent or not a 16-bit value.
    static KeyCode meetingHotkeyCode(const AppSettings& settings);

    // Starts an independent main-thread task, after the caller returned, that awaits the handler.
    static void relayOnMainThread(std::function<QCoro::Task<>()> handler);

private:
    void copySettings(const AppSettings& settings);

    std::unique_ptr<HotkeyManager> hotkeyManager_;
    bool hotkeySetUp_ = false;
    std::optional<QMetaObject::Connection> keyboardLayoutObserver_;
    std::optional<QMetaObject::Connection> keyNamesObserver_;
};

}  // namespace mb
