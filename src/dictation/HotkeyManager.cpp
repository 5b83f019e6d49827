#include "dictation/HotkeyManager.h"

#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/PlatformKeyTexts.h"
#include "platform/log/Logger.h"
#include "settings/TestHost.h"

namespace mb {

namespace {

const Logger& log() { return Logger::hotkey(); }

// The decision table shared by both keys; updates the key's down flag.
HotkeyAction decide(bool toggleMode, bool isKeyUp, bool& down) {
    if (toggleMode) {
        if (isKeyUp) return HotkeyAction::ignore;
        down = !down;
        return down ? HotkeyAction::start : HotkeyAction::stop;
    }
    if (!isKeyUp) {
        if (down) return HotkeyAction::ignore;
        down = true;
        return HotkeyAction::start;
    }
    if (!down) return HotkeyAction::ignore;
    down = false;
    return HotkeyAction::stop;
}

}  // namespace

HotkeyManager::HotkeyManager(QObject* parent) : QObject(parent) {
    now = [] { return ContinuousClock::now(); };
    tapFactory = defaultGlobalKeyTapFactory();
    isAccessibilityTrusted = [] { return AccessibilityTrust::isProcessTrusted(); };
    requestAccessibilityPrompt = [] { return AccessibilityTrust::requestWithPrompt(); };
    openAccessibilitySettings = [] { return AccessibilityTrust::openPrivacySettings(); };
    isTestHost = [] { return mb::isTestHost(); };
    after = [this](std::chrono::milliseconds delay, std::function<void()> step) {
        QTimer::singleShot(delay, this, std::move(step));
    };
    retryTimer_.setInterval(retryInterval);
    connect(&retryTimer_, &QTimer::timeout, this, &HotkeyManager::retryTick);
    healthCheckTimer_.setInterval(healthCheckInterval);
    connect(&healthCheckTimer_, &QTimer::timeout, this, &HotkeyManager::runHealthCheck);
}

HotkeyManager::~HotkeyManager() {
    retryTimer_.stop();
    healthCheckTimer_.stop();
}

std::uint64_t HotkeyManager::modifierFlagForKeyCode(KeyCode code) { return modifierFamilyFlag(code); }

bool HotkeyManager::modifierPressed(const KeyEvent& event) {
    const std::uint64_t bit = modifierFlagForKeyCode(event.keyCode);
    return bit != 0 && (event.flags & bit) != 0 && event.isPressed;
}

QString HotkeyManager::sinceHandlingStart() const {
    return QString::number(double(handlingStart_.nsecsElapsed()) / 1e6, 'f', 1);
}

void HotkeyManager::start() {
    retryTimer_.stop();
    healthCheckTimer_.stop();
    if (installEventTap()) {
        startTimers();
        return;
    }
    requestAccessibility();
    log().info("Waiting for {} permission... will retry every 2s", pub(PlatformKeyTexts::keyAccessName()));
    if (onError) onError(PlatformKeyTexts::waitingForKeyAccess());
    retryTimer_.start();
}

bool HotkeyManager::installEventTap() {
    talkKeyForCallback_ = hotkeyCode;
    meetingKeyForCallback_ = meetingHotkeyCode;
    KeySwallowRule rule;
    rule.keys = {talkKeyForCallback_, meetingKeyForCallback_};
    QPointer<HotkeyManager> self(this);
    auto tap = tapFactory ? tapFactory(
                                rule,
                                [self](const KeyEvent& e) {
                                    if (self) self->handleTapEvent(std::uint32_t(e.type), &e);
                                },
                                [self](std::uint32_t type) {
                                    if (self) self->handleTapEvent(type, nullptr);
                                })
                          : nullptr;
    if (!tap) return false;
    eventTap_ = std::move(tap);
    eventTapForCallback_ = eventTap_.get();
    eventTap_->setEnabled(true);
    log().info("Active — keycode {} (tapEnabled=true, keyAccess={})", hotkeyCode, isAccessibilityTrusted());
    after(verifyDelay, [self] {
        if (self) self->verifyTapActive();
    });
    return true;
}

void HotkeyManager::startTimers() {
    consecutiveDisableCount_ = 0;
    healthCheckTimer_.start();
}

void HotkeyManager::requestAccessibility() {
    const bool testHost = isTestHost && isTestHost();
    if (hasPromptedForPermission_ || testHost) {
        log().info("Key access prompt suppressed (alreadyPrompted={}, testHost={})", hasPromptedForPermission_,
                   testHost);
        return;
    }
    hasPromptedForPermission_ = true;
    const bool trusted = requestAccessibilityPrompt && requestAccessibilityPrompt();
    log().info("{}: {} (prompted user)", pub(PlatformKeyTexts::keyAccessName()), trusted);
    QPointer<HotkeyManager> self(this);
    after(promptCheckDelay, [self] {
        if (self && !(self->isAccessibilityTrusted && self->isAccessibilityTrusted()) && self->openAccessibilitySettings)
            self->openAccessibilitySettings();
    });
}

void HotkeyManager::retryTick() {
    if (!installEventTap()) return;
    retryTimer_.stop();
    startTimers();
    log().info("Permission granted! Event tap active.");
    if (onReady) onReady();
}

void HotkeyManager::verifyTapActive() {
    if (!eventTap_) return;
    if (eventTap_->isEnabled()) {
        log().info("✓ Event tap verified active after 500ms");
        return;
    }
    log().error("⚠ Event tap disabled immediately after creation — permission stale?");
    log().error("⚠ keyAccess={} — the user may need to grant {} again", isAccessibilityTrusted(),
                pub(PlatformKeyTexts::keyAccessName()));
    eventTap_->setEnabled(true);
    if (onError) onError(PlatformKeyTexts::keyAccessNotWorking());
}

void HotkeyManager::runHealthCheck() {
    if (!eventTap_) return;
    if (eventTap_->isEnabled()) {
        consecutiveDisableCount_ = 0;
        return;
    }
    ++consecutiveDisableCount_;
    log().error("⚠ Health check: event tap disabled (consecutive={}) — re-enabling", consecutiveDisableCount_);
    if (consecutiveDisableCount_ < disabledChecksBeforeRestart) {
        eventTap_->setEnabled(true);
        return;
    }
    log().error("⚠ Event tap disabled {}x — recreating tap", consecutiveDisableCount_);
    if (onError) onError(PlatformKeyTexts::keyAccessLost());
    restart();
}

void HotkeyManager::restart() {
    if (isRestarting_) {
        log().error("restart() skipped — already restarting");
        return;
    }
    isRestarting_ = true;
    stop();
    QPointer<HotkeyManager> self(this);
    after(restartDelay, [self] {
        if (self) self->restartTick();
    });
}

void HotkeyManager::restartTick() {
    start();
    isRestarting_ = false;
}

void HotkeyManager::stop() {
    ++tapGeneration_;
    retryTimer_.stop();
    healthCheckTimer_.stop();
    if (eventTap_) eventTap_->setEnabled(false);
    eventTap_.reset();
    eventTapForCallback_ = nullptr;
    isHotkeyDown = false;
    isMeetingHotkeyDown = false;
    isTalkModifierHeld_ = false;
    talkModifierUsedInCombination_ = false;
    talkPressStartedCapture_ = false;
    pendingToggleStop_ = false;
    talkPressTime_.reset();
    consecutiveDisableCount_ = 0;
}

void HotkeyManager::handleTapEvent(std::uint32_t type, const KeyEvent* event) {
    if (type == KeyTapDisabled::byTimeout || type == KeyTapDisabled::byUserInput || !event) {
        log().error("⚠ Event tap disabled by system (type={}) — scheduling re-enable", type);
        if (eventTapForCallback_) {
            QPointer<HotkeyManager> self(this);
            after(reenableDelay, [self] {
                if (self && self->eventTapForCallback_) self->eventTapForCallback_->setEnabled(true);
            });
        }
        return;
    }
    // Only the configured keys are logged: everything else the user types stays out of the log.
    if (event->keyCode == talkKeyForCallback_ || event->keyCode == meetingKeyForCallback_)
        log().debug("⌨ callback: type={} keycode={}", type, event->keyCode);
    const KeyEvent copy = *event;
    const quint64 generation = tapGeneration_;
    // A key heard before a restart belongs to the keys of then: the press that recorded a
    // new hot key must not start a dictation once the new key is set.
    QMetaObject::invokeMethod(
        this,
        [this, copy, generation] {
            if (generation == tapGeneration_) dispatchKeyEvent(copy);
        },
        Qt::QueuedConnection);
}

void HotkeyManager::dispatchKeyEvent(const KeyEvent& event) {
    handlingStart_.start();
    if (event.type == KeyEventType::keyDown && event.keyCode != hotkeyCode && isTalkModifierHeld_)
        noteKeyCombination();
    if (event.isAutorepeat) return;
    if (event.keyCode == hotkeyCode) {
        if (event.type == KeyEventType::flagsChanged)
            handleTalkModifier(event);
        else
            handleTalkKey(event.type);
        return;
    }
    if (hotkeyCode != meetingHotkeyCode && event.keyCode == meetingHotkeyCode) {
        if (event.type == KeyEventType::flagsChanged)
            handleSessionModifier(event);
        else
            handleSessionKey(event.type);
    }
}

HotkeyAction HotkeyManager::decideTalkKeyAction(bool isKeyUp) {
    if (isToggleMode && isTalkCaptureRunning) isHotkeyDown = isTalkCaptureRunning();
    return decide(isToggleMode, isKeyUp, isHotkeyDown);
}

HotkeyAction HotkeyManager::decideSessionKeyAction(bool isKeyUp) {
    if (isToggleMode && isSessionCaptureRunning) isMeetingHotkeyDown = isSessionCaptureRunning();
    const HotkeyAction action = decide(isToggleMode, isKeyUp, isMeetingHotkeyDown);
    if (isToggleMode && action == HotkeyAction::stop) isHotkeyDown = false;
    return action;
}

void HotkeyManager::handleTalkKey(KeyEventType type) {
    if (type != KeyEventType::keyDown && type != KeyEventType::keyUp) return;
    switch (decideTalkKeyAction(type == KeyEventType::keyUp)) {
    case HotkeyAction::start:
        log().debug(isToggleMode ? "⌨ TOGGLE ON (keyDown, wasDown=false)" : "⌨ KEY DOWN (hold mode)");
        if (onKeyDown) onKeyDown();
        log().debug("⌨ onKeyDown returned +{}ms", pub(sinceHandlingStart()));
        break;
    case HotkeyAction::stop:
        log().debug(isToggleMode ? "⌨ TOGGLE OFF (keyDown, wasDown=true)" : "⌨ KEY UP (hold mode)");
        if (onKeyUp) onKeyUp();
        log().debug("⌨ onKeyUp returned +{}ms", pub(sinceHandlingStart()));
        break;
    case HotkeyAction::ignore:
        break;
    }
}

void HotkeyManager::handleTalkModifier(const KeyEvent& event) {
    const bool pressed = modifierPressed(event);
    if (pressed) {
        isTalkModifierHeld_ = true;
        talkModifierUsedInCombination_ = false;
        talkPressTime_ = now();
    } else {
        const bool usedInCombination = talkModifierUsedInCombination_;
        talkModifierUsedInCombination_ = false;
        isTalkModifierHeld_ = false;
        if (handleTalkModifierRelease(usedInCombination)) return;
    }
    const bool noCaptureBefore = !isTalkCaptureRunning || !isTalkCaptureRunning();
    const HotkeyAction action = decideTalkKeyAction(!pressed);
    if (pressed) {
        talkPressStartedCapture_ = noCaptureBefore && action == HotkeyAction::start;
        if (isToggleMode && action == HotkeyAction::stop) {
            pendingToggleStop_ = true;
            return;
        }
    }
    if (action == HotkeyAction::start) {
        log().debug(isToggleMode ? "⌨ modifier: TOGGLE ON" : "⌨ modifier: HOLD DOWN");
        if (onKeyDown) onKeyDown();
        log().debug("⌨ modifier: onKeyDown +{}ms", pub(sinceHandlingStart()));
    } else if (action == HotkeyAction::stop) {
        log().debug("⌨ modifier: HOLD UP");
        if (onKeyUp) onKeyUp();
        log().debug("⌨ modifier: onKeyUp +{}ms", pub(sinceHandlingStart()));
    }
}

bool HotkeyManager::handleTalkModifierRelease(bool usedInCombination) {
    if (pendingToggleStop_) {
        pendingToggleStop_ = false;
        if (!usedInCombination) {
            log().debug("⌨ modifier: TOGGLE OFF (on release)");
            if (onKeyUp) onKeyUp();
        } else {
            isHotkeyDown = true;
            log().debug("⌨ modifier: deferred TOGGLE OFF dropped — the press was a key combination");
        }
        return true;
    }
    if (!isToggleMode && usedInCombination && isHotkeyDown) {
        isHotkeyDown = false;
        const bool started = talkPressStartedCapture_;
        talkPressStartedCapture_ = false;
        if (started) {
            log().debug("⌨ modifier: HOLD UP after a key combination — discarding");
            if (onKeyCancel)
                onKeyCancel(talkPressTime_.value_or(now()));
            else if (onKeyUp)
                onKeyUp();
        } else {
            log().debug("⌨ modifier: HOLD UP after a key combination — nothing of its own to stop");
        }
        return true;
    }
    return false;
}

void HotkeyManager::noteKeyCombination() {
    if (talkModifierUsedInCombination_ || !talkPressTime_) return;
    if (now() - *talkPressTime_ > std::chrono::milliseconds(combinationWindowMs)) return;
    talkModifierUsedInCombination_ = true;
    if (isToggleMode && talkPressStartedCapture_) {
        talkPressStartedCapture_ = false;
        isHotkeyDown = false;
        log().debug("⌨ modifier: key combination — discarding the capture this press started");
        if (onKeyCancel) onKeyCancel(*talkPressTime_);
    }
}

void HotkeyManager::handleSessionKey(KeyEventType type) {
    if (type != KeyEventType::keyDown && type != KeyEventType::keyUp) return;
    switch (decideSessionKeyAction(type == KeyEventType::keyUp)) {
    case HotkeyAction::start:
        log().debug(isToggleMode ? "⌨ MEETING TOGGLE ON" : "⌨ MEETING KEY DOWN (hold mode)");
        if (onMeetingKeyDown) onMeetingKeyDown();
        log().debug("⌨ onMeetingKeyDown +{}ms", pub(sinceHandlingStart()));
        break;
    case HotkeyAction::stop:
        log().debug(isToggleMode ? "⌨ MEETING TOGGLE OFF" : "⌨ MEETING KEY UP (hold mode)");
        if (onMeetingKeyUp) onMeetingKeyUp();
        log().debug("⌨ onMeetingKeyUp +{}ms", pub(sinceHandlingStart()));
        break;
    case HotkeyAction::ignore:
        break;
    }
}

void HotkeyManager::handleSessionModifier(const KeyEvent& event) {
    switch (decideSessionKeyAction(!modifierPressed(event))) {
    case HotkeyAction::start:
        log().debug(isToggleMode ? "⌨ meeting modifier: TOGGLE ON" : "⌨ meeting modifier: HOLD DOWN");
        if (onMeetingKeyDown) onMeetingKeyDown();
        log().debug("⌨ meeting modifier: onMeetingKeyDown +{}ms", pub(sinceHandlingStart()));
        break;
    case HotkeyAction::stop:
        log().debug(isToggleMode ? "⌨ meeting modifier: TOGGLE OFF" : "⌨ meeting modifier: HOLD UP");
        if (onMeetingKeyUp) onMeetingKeyUp();
        log().debug("⌨ meeting modifier: onMeetingKeyUp +{}ms", pub(sinceHandlingStart()));
        break;
    case HotkeyAction::ignore:
        break;
    }
}

}  // namespace mb
