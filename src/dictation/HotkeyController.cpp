#include "dictation/HotkeyController.h"

#include "dictation/HotkeyRecorder.h"
#include "platform/keys/KeyboardLayoutSource.h"
#include "platform/keys/PortalGlobalShortcuts.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QPointer>

namespace mb {

HotkeyController::HotkeyController(QObject* parent)
    : QObject(parent), hotkeyManager_(std::make_unique<HotkeyManager>()) {}

HotkeyController::~HotkeyController() = default;

KeyCode HotkeyController::meetingHotkeyCode(const AppSettings& settings) {
    return AppSettings::storedKeyCode(settings.defaults(), QString::fromLatin1(meetingHotkeyKeyCodeKey))
        .value_or(defaultMeetingHotkeyCode);
}

void HotkeyController::copySettings(const AppSettings& settings) {
    hotkeyManager_->hotkeyCode = settings.hotkeyCode();
    hotkeyManager_->meetingHotkeyCode = meetingHotkeyCode(settings);
    hotkeyManager_->isToggleMode = settings.hotkeyToggleMode();
}

void HotkeyController::relayOnMainThread(std::function<QCoro::Task<>()> handler) {
    if (!handler || !QCoreApplication::instance()) return;
    // The handler is a parameter of the running task, so a lambda handler's captures live
    // as long as the task, not only until the first suspension.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handler = std::move(handler)] {
            [](std::function<QCoro::Task<>()> h) -> QCoro::Task<> { co_await h(); }(handler);
        },
        Qt::QueuedConnection);
}

void HotkeyController::setUp(AppSettings& settings, Handlers handlers) {
    if (hotkeySetUp_) return;
    copySettings(settings);
    QPointer<HotkeyController> self(this);
    HotkeyManager& m = *hotkeyManager_;
    m.onKeyDown = [handler = handlers.onTalkKeyDown] { relayOnMainThread(handler); };
    m.onKeyUp = [handler = handlers.onTalkKeyUp] { relayOnMainThread(handler); };
    m.onKeyCancel = [self, up = handlers.onTalkKeyUp](ContinuousClock::time_point pressTime) {
        relayOnMainThread([self, up, pressTime]() -> QCoro::Task<> {
            if (self && self->onDiscardRecording) {
                co_await self->onDiscardRecording(pressTime);
            } else if (up) {
                co_await up();  // no discard at hand: stopped the ordinary way
            }
        });
    };
    m.onMeetingKeyDown = [handler = handlers.onSessionKeyDown] { relayOnMainThread(handler); };
    m.onMeetingKeyUp = [handler = handlers.onSessionKeyUp] { relayOnMainThread(handler); };
    m.onError = [handler = handlers.onError](const QString& message) {
        if (!handler) return;
        relayOnMainThread([handler, message]() -> QCoro::Task<> {
            handler(message);
            co_return;
        });
    };
    m.onReady = [self, handler = handlers.onReady, &settings] {
        if (!self || !handler) return;
        relayOnMainThread([handler, &settings]() -> QCoro::Task<> {
            handler(HotkeyRecorder::keyDisplayName(settings.hotkeyCode()));
            co_return;
        });
    };
    m.onKeyCodeChanged = [handler = handlers.onKeyCodeChanged](KeyCode code, const QString& name) {
        if (!handler) return;
        relayOnMainThread([handler, code, name]() -> QCoro::Task<> {
            handler(code, name);
            co_return;
        });
    };
    m.start();
    hotkeySetUp_ = true;
}

void HotkeyController::updateTalkHotkey(AppSettings& settings) {
    Logger::hotkey().info("Updating Talk hotkey: keyCode={} name={}", settings.hotkeyCode(), pub(settings.hotkeyName()));
    copySettings(settings);
    hotkeyManager_->restart();
}

bool HotkeyController::restart(AppSettings& settings) {
    if (!hotkeySetUp_) return false;
    hotkeyManager_->stop();
    hotkeySetUp_ = false;
    copySettings(settings);
    hotkeyManager_->start();
    hotkeySetUp_ = true;
    return hotkeyManager_->eventTap() != nullptr;
}

void HotkeyController::startObservingKeyboardLayout(AppSettings& settings) {
    if (keyboardLayoutObserver_) return;
    QPointer<HotkeyController> self(this);
    keyboardLayoutObserver_ = connect(
        &KeyboardLayoutSource::shared(), &KeyboardLayoutSource::selectedInputSourceChanged, this,
        [self, &settings] {
            relayOnMainThread([self, &settings]() -> QCoro::Task<> {
                if (self) self->keyboardLayoutChanged(settings);
                co_return;
            });
        },
        Qt::QueuedConnection);
    // Where the desktop binds the keys, its new trigger names rename them the same way.
    if (PortalGlobalShortcuts* names = boundKeyNamesSource())
        keyNamesObserver_ = connect(
            names, &PortalGlobalShortcuts::triggersChanged, this,
            [self, &settings] {
                relayOnMainThread([self, &settings]() -> QCoro::Task<> {
                    if (self) self->keyboardLayoutChanged(settings);
                    co_return;
                });
            },
            Qt::QueuedConnection);
}

void HotkeyController::keyboardLayoutChanged(AppSettings& settings) {
    const QString talkName = HotkeyRecorder::keyDisplayName(settings.hotkeyCode());
    if (talkName != settings.hotkeyName()) {
        Logger::settings().info("Keyboard layout changed — Talk hotkey name updated: {} → {}", pub(settings.hotkeyName()),
                                pub(talkName));
        settings.setHotkeyName(talkName);
    }
    UserDefaults& defaults = settings.defaults();
    const QString nameKey = QString::fromLatin1(meetingHotkeyNameKey);
    const QString meetingName = HotkeyRecorder::keyDisplayName(meetingHotkeyCode(settings));
    const QString oldMeetingName = defaults.stringValue(nameKey).value_or(QStringLiteral("F7"));
    if (meetingName != oldMeetingName) {
        Logger::settings().info("Keyboard layout changed — Meeting hotkey name updated: {} → {}", pub(oldMeetingName),
                                pub(meetingName));
        defaults.setString(nameKey, meetingName);
    }
}

void HotkeyController::tearDown() {
    hotkeyManager_->stop();
    if (keyNamesObserver_) {
        disconnect(*keyNamesObserver_);
        keyNamesObserver_.reset();
    }
    if (keyboardLayoutObserver_) {
        disconnect(*keyboardLayoutObserver_);
        keyboardLayoutObserver_.reset();
    }
}

}  // namespace mb
