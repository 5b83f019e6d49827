#pragma once

#include "core/STTEngineType.h"
#include "platform/async/SettingWatch.h"

#include <QObject>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;
class StatusManager;

// Notices when the speech-engine family in effect changes (the engine override, or a
// spoken language that the other family serves) and asks for the switch: at once when the
// application is idle, else kept pending until drained. Tells the user when a change moved
// transcription from Parakeet to Whisper. Main thread only.
class BackendSwitchObserver : public QObject {
    Q_OBJECT
public:
    BackendSwitchObserver(AppSettings& settings, StatusManager& status, std::function<void()> onSwitchTranscriptionBackend,
                          QObject* parent = nullptr);

    // Takes the family in effect now and arms the watches of both settings.
    void start();
    // Carries out a pending switch; its callers check that the application is idle.
    void drainDeferredSwitch();

    // A switch was decided while the application was busy and has not been carried out.
    bool pendingTranscriptionSwitch() const { return pendingTranscriptionSwitch_; }
    // A replacing observer takes over its predecessor's pending switch.
    void setPendingTranscriptionSwitch(bool pending) { pendingTranscriptionSwitch_ = pending; }
    const std::optional<STTEngineType>& lastResolvedSTTEngine() const { return lastResolvedSTTEngine_; }

    // The toast shown when transcription moved to Whisper.
    static QString switchedToWhisperNotice();

private:
    void requestSwitch();
    void autoSwitchForLanguage();
    void decide(std::optional<STTEngineType> old, STTEngineType now, const char* deferralLine);
    void noticeIfSwitchedToWhisper(std::optional<STTEngineType> old, STTEngineType now);
    bool isBusy() const;

    AppSettings& settings_;
    StatusManager& status_;
    std::function<void()> onSwitchTranscriptionBackend_;
    bool pendingTranscriptionSwitch_ = false;
    std::optional<STTEngineType> lastResolvedSTTEngine_;
    SettingWatch overrideWatch_;
    SettingWatch languageWatch_;
};

}  // namespace mb
