#include "speech/manager/BackendSwitchObserver.h"

#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/manager/SpeechEngineChoice.h"

#include <QCoreApplication>

namespace mb {

BackendSwitchObserver::BackendSwitchObserver(AppSettings& settings, StatusManager& status,
                                             std::function<void()> onSwitchTranscriptionBackend, QObject* parent)
    : QObject(parent),
      settings_(settings),
      status_(status),
      onSwitchTranscriptionBackend_(std::move(onSwitchTranscriptionBackend)),
      overrideWatch_(&settings, &AppSettings::sttEngineOverrideChanged, this, [this] { requestSwitch(); }),
      languageWatch_(&settings, &AppSettings::inputLanguageChanged, this, [this] { autoSwitchForLanguage(); }) {}

QString BackendSwitchObserver::switchedToWhisperNotice() {
    return QCoreApplication::translate("BackendSwitchObserver",
                                       "Transcription now uses Whisper. Check that Speech Language in Settings "
                                       "matches the language you speak.");
}

void BackendSwitchObserver::start() {
    lastResolvedSTTEngine_ = effectiveSTTEngine(settings_);
    overrideWatch_.arm();
    languageWatch_.arm();
}

bool BackendSwitchObserver::isBusy() const {
    const AppStatus& s = status_.status();
    return s.is(AppStatus::Case::launching) || s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing);
}

void BackendSwitchObserver::decide(std::optional<STTEngineType> old, STTEngineType now, const char* deferralLine) {
    noticeIfSwitchedToWhisper(old, now);
    lastResolvedSTTEngine_ = now;
    if (isBusy()) {
        Logger::api().info(deferralLine);
        pendingTranscriptionSwitch_ = true;
    } else {
        onSwitchTranscriptionBackend_();
    }
}

void BackendSwitchObserver::requestSwitch() {
    const STTEngineType now = effectiveSTTEngine(settings_);
    if (lastResolvedSTTEngine_ != now)
        decide(lastResolvedSTTEngine_, now, "Deferring STT engine switch — recording, processing or a load in progress");
    overrideWatch_.arm();
}

void BackendSwitchObserver::autoSwitchForLanguage() {
    const STTEngineType now = effectiveSTTEngine(settings_);
    if (lastResolvedSTTEngine_ != now) {
        const QString old = lastResolvedSTTEngine_ ? sttEngineTypeRawValue(*lastResolvedSTTEngine_) : QStringLiteral("nil");
        Logger::model().info("Auto-engine switch: {} → {} (language: {})", pub(old), pub(sttEngineTypeRawValue(now)),
                             pub(settings_.inputLanguage()));
        decide(lastResolvedSTTEngine_, now, "Deferring auto-engine switch — recording, processing or a load in progress");
    } else {
        lastResolvedSTTEngine_ = now;
    }
    languageWatch_.arm();
}

void BackendSwitchObserver::drainDeferredSwitch() {
    if (!pendingTranscriptionSwitch_) return;
    pendingTranscriptionSwitch_ = false;
    Logger::api().info("Draining deferred transcription backend switch");
    onSwitchTranscriptionBackend_();
}

void BackendSwitchObserver::noticeIfSwitchedToWhisper(std::optional<STTEngineType> old, STTEngineType now) {
    if (old == STTEngineType::parakeet && now == STTEngineType::whisper) status_.showToast(switchedToWhisperNotice());
}

}  // namespace mb
