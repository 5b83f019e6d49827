/*
 * Starts a Talk capture: claims the status, readies the engines, configures and opens the
 * microphone, then launches the streaming loop. A key release or discard that arrives meanwhile is
 * only noted in talk_, and two checkpoints act on it: one before the microphone opens, one after.
 * The second hands over to stopRecording or discardTalkCapture, so the loop, the time limit and
 * the start sound are reached only when no request is waiting.
 */
#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "audio/VADDetector.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"


namespace mb {

QCoro::Task<void> RecordingController::startRecording() {
    const Logger& log = Logger::audio();
    const QDateTime entered = wallClock();
    log.debug("▶ startRecording() ENTER — status={}", pub(statusLogText(status_.status())));
    if (!status_.status().is(AppStatus::Case::ready)) {
        log.info("▶ startRecording() SKIPPED — not ready (status={})", pub(statusLogText(status_.status())));
        co_return;
    }

    // The state of the previous dictation goes; a notes job still running must not reset
    // the status this capture now owns.
    talk_.begin(holdTapClock());
    session_.yieldToTalkStart();
    // Claimed before the first await, so a second start that arrives while the engines are being
    // readied fails the ready test above.
    status_.setStatus(AppStatus::recording());

    QPointer<RecordingController> self(this);
    if (engineProvider_.prepareForMode) co_await engineProvider_.prepareForMode(RecordingMode::talk);
    if (!self) co_return;

    // First checkpoint: the key was released while the engines were readied.
    if (talk_.takeDeferredStop()) {
        // The microphone is not open yet, so a stop and a discard end alike here: nothing has to
        // be stopped or transcribed.
        talk_.endStart();
        settleTalkDictation();
        if (const auto hint = takeHoldTapNotice()) {
            status_.showToast(*hint);
            status_.setEndingWithoutResult(true);
            status_.setStatus(AppStatus::ready());
            status_.setEndingWithoutResult(false);
        } else {
            status_.setStatus(AppStatus::ready());
        }
        co_return;
    }

    recorder_->setSelectedDeviceID(selectedDeviceIDProvider ? selectedDeviceIDProvider() : std::nullopt);
    recorder_->setOnAudioLevel(audioLevelRelay());

    std::optional<VADDetector::Profile::AutoStop> autoStop;
    // Stopping on silence applies only to toggle mode with voice detection on. In every other case
    // the profile is set without it.
    if (settings_.hotkeyToggleMode() && settings_.vadEnabled()) {
        VADDetector::Profile::AutoStop stop;
        stop.sensitivity = VADDetector::sensitivity(settings_.vadSensitivity());
        stop.silenceSeconds = settings_.vadSilenceTimeout();
        stop.onSilence = vadSilenceRelay();
        autoStop = std::move(stop);
    }
    recorder_->vad().setProfile(VADDetector::Profile::talk(std::move(autoStop)));
    log.debug("▶ startRecording: VAD wired +{}ms", msSince(entered));
    log.debug("▶ startRecording: calling recorder.startRecording() (async)...");

    // The error is kept aside so that self can be tested before any member is used to handle it.
    std::exception_ptr failure;
    try {
        co_await recorder_->startRecording();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        QString what = QStringLiteral("unknown error");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = QString::fromUtf8(e.what());
        } catch (...) {
        }
        log.error("▶ startRecording: FAILED — {}", pub(what));
        talk_.endStart();
        settleTalkDictation();
        // Uses up a request noted during the failed start; there is no capture left for it to act
        // on.
        talk_.takeDeferredStop();
        handleMicrophoneStartFailure(failure);
        co_return;
    }

    log.debug("▶ startRecording: recorder started OK +{}ms", msSince(entered));
    markRecordingStart();
    status_.setLiveTranscriptionText(QString());
    log.debug("▶ startRecording: about to set status=.recording...");
    status_.setStatus(AppStatus::recording());
    if (status_.actionBanner() && status_.actionBanner()->kind.is(ActionBanner::Kind::Case::microphoneAccess))
        status_.setActionBanner(std::nullopt);
    log.debug("▶ startRecording: status=.recording SET +{}ms", msSince(entered));

    // Second checkpoint: a release or a discard arrived while the microphone started.
    talk_.endStart();
    if (const auto deferred = talk_.takeDeferredStop()) {
        if (*deferred == TalkCapture::DeferredStop::discard)
            co_await discardTalkCapture(ContinuousClock::time_point::min());  // the distant past
        else
            co_await stopRecording();
        co_return;
    }

    log.debug("▶ startRecording: about to play start sound...");
    armQuickRecordingCap();
    if (playStartSound) playStartSound(settings_.soundFeedbackEnabled());
    log.debug("▶ startRecording: sound played +{}ms", msSince(entered));

    log.debug("▶ startRecording: launching streamingTask...");
    // Stored in talk_ so that awaitStreamingTaskEnd can cancel the loop and wait for its end.
    talk_.setStreamingTask(startDetachedTask([self](CancellationToken token) -> QCoro::Task<void> {
        Logger::audio().debug("▶ streamingTask: BODY ENTERED");
        if (self) co_await self->streamingLoop(token);
        Logger::audio().debug("▶ streamingTask: BODY EXITED");
    }));
    log.debug("▶ startRecording: streamingTask launched — TOTAL {}ms", msSince(entered));
}

}  // namespace mb
