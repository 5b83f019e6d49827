#pragma once

#include "platform/clock/ContinuousClock.h"
#include "platform/keys/GlobalKeyTap.h"
#include "platform/keys/KeyCode.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

enum class HotkeyAction { start, stop, ignore };

// The program's global key tap: watches the Talk key and the Session key, decides for each
// key event whether it starts, stops or is ignored in hold or toggle mode, and raises the
// owner's callbacks. It waits for key access when there is none, checks the tap's health
// every 5 s, re-enables a tap that went off and rebuilds it after repeated failures.
// Knows nothing of recording. Main thread only.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds retryInterval{2000};
    static constexpr std::chrono::milliseconds healthCheckInterval{5000};
    static constexpr std::chrono::milliseconds verifyDelay{500};
    static constexpr std::chrono::milliseconds promptCheckDelay{1000};
    static constexpr std::chrono::milliseconds restartDelay{300};
    static constexpr std::chrono::milliseconds reenableDelay{50};
    static constexpr qint64 disabledChecksBeforeRestart = 4;
    static constexpr qint64 combinationWindowMs = 1000;

    explicit HotkeyManager(QObject* parent = nullptr);
    ~HotkeyManager() override;

    void start();
    void stop();
    // Stops now and starts again 0.3 s later; ignored while one is pending.
    void restart();

    // Set by the owner before start(); key codes reach the tap only through a new start.
    KeyCode hotkeyCode = KeyCodes::rightOption;
    KeyCode meetingHotkeyCode = KeyCodes::f7;
    bool isToggleMode = false;
    // The owner may clear these from outside.
    bool isHotkeyDown = false;
    bool isMeetingHotkeyDown = false;

    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;
    // The press that began the discarded capture, on the monotonic clock.
    std::function<void(ContinuousClock::time_point pressTime)> onKeyCancel;
    std::function<void(const QString& message)> onError;
    std::function<void()> onReady;
    // A slot for a key-code change notice; nothing here raises it.
    std::function<void(KeyCode, const QString&)> onKeyCodeChanged;
    std::function<void()> onMeetingKeyDown;
    std::function<void()> onMeetingKeyUp;
    std::function<bool()> isSessionCaptureRunning;
    std::function<bool()> isTalkCaptureRunning;

    // The monotonic clock of the press times and the combination window: a change of the
    // wall clock never moves either.
    std::function<ContinuousClock::time_point()> now;

    // The platform, replaceable by tests.
    GlobalKeyTapFactory tapFactory;
    std::function<bool()> isAccessibilityTrusted;
    std::function<bool()> requestAccessibilityPrompt;
    std::function<bool()> openAccessibilitySettings;
    std::function<bool()> isTestHost;
    Scheduler after;

    // The installed tap; none while stopped or waiting for access.
    GlobalKeyTap* eventTap() const { return eventTap_.get(); }

    bool isRetryTimerActive() const { return retryTimer_.isActive(); }
    bool isHealthCheckActive() const { return healthCheckTimer_.isActive(); }
    qint64 consecutiveDisableCount() const { return consecutiveDisableCount_; }
    bool hasPromptedForPermission() const { return hasPromptedForPermission_; }
    bool isRestarting() const { return isRestarting_; }
    bool isTalkModifierHeld() const { return isTalkModifierHeld_; }
    bool talkModifierUsedInCombination() const { return talkModifierUsedInCombination_; }
    bool talkPressStartedCapture() const { return talkPressStartedCapture_; }
    std::optional<ContinuousClock::time_point> talkPressTime() const { return talkPressTime_; }
    bool pendingToggleStop() const { return pendingToggleStop_; }

    // The steps the timers, delayed blocks and the tap run; public so tests can drive them.
    bool installEventTap();
    void startTimers();
    void requestAccessibility();
    void retryTick();
    void verifyTapActive();
    void runHealthCheck();
    void restartTick();
    // The tap callback: a key event, or (event null) a notice that the tap was switched off.
    void handleTapEvent(std::uint32_t type, const KeyEvent* event);
    void dispatchKeyEvent(const KeyEvent& event);
    HotkeyAction decideTalkKeyAction(bool isKeyUp);
    HotkeyAction decideSessionKeyAction(bool isKeyUp);
    void handleTalkKey(KeyEventType type);
    void handleTalkModifier(const KeyEvent& event);
    bool handleTalkModifierRelease(bool usedInCombination);
    void noteKeyCombination();
    void handleSessionKey(KeyEventType type);
    void handleSessionModifier(const KeyEvent& event);
    static std::uint64_t modifierFlagForKeyCode(KeyCode code);

private:
    QString sinceHandlingStart() const;
    // Whether the configured modifier key of this event is down: its family reads as
    // held and the event is the press of that very key, not of its twin.
    static bool modifierPressed(const KeyEvent& event);

    std::unique_ptr<GlobalKeyTap> eventTap_;
    QTimer retryTimer_;
    QTimer healthCheckTimer_;
    GlobalKeyTap* eventTapForCallback_ = nullptr;
    KeyCode talkKeyForCallback_ = KeyCodes::rightOption;
    KeyCode meetingKeyForCallback_ = KeyCodes::f7;
    qint64 consecutiveDisableCount_ = 0;
    bool hasPromptedForPermission_ = false;
    bool isTalkModifierHeld_ = false;
    bool talkModifierUsedInCombination_ = false;
    bool talkPressStartedCapture_ = false;
    std::optional<ContinuousClock::time_point> talkPressTime_;
    bool pendingToggleStop_ = false;
    bool isRestarting_ = false;
    QElapsedTimer handlingStart_;
    // Moves on at every stop, so that key events a stopped tap posted act on nothing.
    quint64 tapGeneration_ = 0;
};

}  // namespace mb
