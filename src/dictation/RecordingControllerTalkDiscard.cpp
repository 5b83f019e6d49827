#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "audio/VADDetector.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

namespace mb {

QCoro::Task<void> RecordingController::discardTalkCapture(ContinuousClock::time_point keyDownAt) {
    if (recorder_->mode() == RecordingMode::meeting) {
        if (settings_.hotkeyToggleMode()) {
            co_await discardSessionStartedByCombination(keyDownAt);
            co_return;
        }
        // In hold mode only a session this very press started is ended.
        const bool started = status_.recordingStartTime().has_value() && recordingStartedAt_;
        if (!started || *recordingStartedAt_ >= keyDownAt) co_await stopCapture(CaptureStopTrigger::talkKeyRelease);
        co_return;
    }
    if (talk_.isTalkStartInFlight()) {
        // The start discards at its next checkpoint, or backs out before the microphone opens.
        talk_.requestDuringStart(TalkCapture::DeferredStop::discard);
        co_return;
    }
    if (!status_.status().is(AppStatus::Case::recording)) co_return;

    Logger::audio().info("■ Talk capture discarded — the Talk key was part of a key combination");
    talk_.discard();
    recorder_->vad().clearSilenceCallback();
    recorder_->stopRecording();  // the audio is dropped
    status_.setRecordingStartTime(std::nullopt);
    status_.setCurrentAudioLevel(0);
    status_.setLiveTranscriptionText(QString());
    settleTalkDictation();
    status_.setStatus(AppStatus::ready());
    co_await drainPendingReloads();
}

}  // namespace mb
