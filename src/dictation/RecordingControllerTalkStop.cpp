/*
 * Ends a Talk capture and turns its audio into a result. stopRecording ends the streaming loop,
 * reads and trims the samples, closes the microphone, takes the confirmed segments and runs the
 * final pass over them. The order matters: the loop may write the streaming state until it has
 * ended, and the samples are read while the recorder still runs. The outcome then goes one of
 * three ways: to routeTalkResult with text, to finishTalkWithoutResult without any, or to
 * handlePipelineFailure after an error. A generation number keeps a slow stop from disturbing a
 * dictation begun in the meantime.
 */
#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "audio/VADDetector.h"
#include "dictation/TextInjector.h"
#include "cleanup/TranscriptArtifactFilter.h"
#include "platform/async/TaskRace.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>

#include <cmath>

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

QString seconds1(double s) { return QString::number(s, 'f', 1); }

}  // namespace

QString RecordingController::emptyTranscriptionNotice(bool finalPassTimedOut) {
    return finalPassTimedOut
               ? QCoreApplication::translate("RecordingController", "Final transcription timed out — no text was recognized")
               : QCoreApplication::translate("RecordingController", "No speech detected — try again");
}

// Joins with a space, for notices that are full sentences of one toast; a single notice passes
// through unchanged.
std::optional<QString> RecordingController::joinNotices(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a && b) return *a + u' ' + *b;
    return a ? a : b;
}

QCoro::Task<void> RecordingController::awaitStreamingTaskEnd(QDateTime stopStart) {
    // There is no loop when startRecording passes on a stop that was noted before it launched one.
    if (!talk_.streamingTask()) co_return;
    const DetachedTask task = *talk_.streamingTask();
    // Cancelling is only a request; the loop can still be inside a pass, which is why its end is
    // awaited below.
    task.cancel();
    log().debug("■ stopRecording: waiting for streamingTask (2s timeout)...");
    // The waiting child ignores its token: the stop goes on only once the loop has ended,
    // so nothing after this reads the streaming state while a pass could still write it.
    std::function<QCoro::Task<bool>(CancellationToken)> waiter = [ended = task.ended](CancellationToken) {
        return [](std::shared_ptr<AsyncEvent> e) -> QCoro::Task<bool> {
            co_await *e;
            co_return true;
        }(ended);
    };
    AsyncClock clock = this->clock;
    // The rival of the waiter: it yields false after streamingStopWait and, unlike the waiter,
    // passes its token on, so it can be cancelled once the loop has ended.
    std::function<QCoro::Task<bool>(CancellationToken)> sleeper = [clock](CancellationToken token) {
        return [](AsyncClock c, CancellationToken t) -> QCoro::Task<bool> {
            co_await c.sleepUntil(c.now() + streamingStopWait, t);
            co_return false;
        }(clock, std::move(token));
    };
    QPointer<RecordingController> self(this);
    const bool finished = co_await raceFirst<bool>(std::move(waiter), std::move(sleeper));
    if (!self) co_return;
    // True means the loop ended before the time limit, false that the limit was reached first.
    // Both go on with the data gathered so far.
    if (finished) {
        log().debug("■ stopRecording: streamingTask finished cleanly +{}ms", msSince(stopStart));
    } else {
        log().error("■ stopRecording: streamingTask TIMED OUT");
        status_.appendBackendLog(QStringLiteral("Streaming transcription timed out — proceeding with available data."));
    }
    talk_.clearStreamingTask();
}

std::vector<float> RecordingController::readTrimmedTalkSamples(QDateTime stopStart) {
    std::vector<float> samples = recorder_->currentSamples();
    log().debug("■ stopRecording: finalSamples={} ({}s) +{}ms", qint64(samples.size()),
                pub(seconds1(double(samples.size()) / sampleRate)), msSince(stopStart));
    // Read for the log line only; the trim is the same whether silence, a key or the time limit
    // ended the recording.
    const bool vadStop = talk_.takeSilenceStop();
    // Takes the detector's own speech threshold, so the tail is judged by the same level as the
    // live detection.
    const float threshold = recorder_->vad().speechThreshold();
    std::vector<float> trimmed =
        TranscriptArtifactFilter::trimTrailingSilence(samples, sampleRate, threshold, 0.2, 8.0, 0.2f);
    if (trimmed.size() < samples.size()) {
        // The difference in samples becomes seconds: at a rate of 16000, a cut from 80000 to 64000
        // samples is logged as 1.00s.
        const double removed = double(samples.size() - trimmed.size()) / sampleRate;
        log().info("■ stopRecording: silence trim (vadStop={}, threshold={}) — removed {}s tail, now {} samples ({}s)",
                   vadStop, pub(QString::number(threshold, 'f', 4)), pub(QString::number(removed, 'f', 2)),
                   qint64(trimmed.size()), pub(seconds1(double(trimmed.size()) / sampleRate)));
    }
    return trimmed;
}

QCoro::Task<void> RecordingController::finishTalkWithoutResult(QString notice) {
    // A pending hint about the hold or tap gesture replaces the notice, so only one toast is
    // shown.
    const std::optional<QString> hint = takeHoldTapNotice();
    status_.showToast(hint.value_or(notice));
    // Raised just around the status change, so code that reacts to ready can tell this ending from
    // one that delivered text.
    status_.setEndingWithoutResult(true);
    status_.setStatus(AppStatus::ready());
    status_.setEndingWithoutResult(false);
    if (onRecordingComplete) onRecordingComplete();
    co_await drainPendingReloads();
}

QCoro::Task<void> RecordingController::stopRecording() {
    const QDateTime stopStart = wallClock();
    log().debug("■ stopRecording: ENTER — status={}", pub(statusLogText(status_.status())));
    // Comes before the status test because startRecording sets recording long before the
    // microphone is open. A stop in that phase is noted and carried out at a checkpoint.
    if (talk_.isTalkStartInFlight()) {
        talk_.requestDuringStart(TalkCapture::DeferredStop::stop);
        co_return;
    }
    if (!status_.status().is(AppStatus::Case::recording)) {
        log().debug("■ stopRecording: SKIPPED — not recording");
        co_return;
    }
    // Set before the first await, so a second stop that arrives during the wait is skipped by the
    // test above.
    status_.setStatus(AppStatus::processing());
    // Taken at the moment of the stop, since another application may come to the front while the
    // text is being produced.
    TextInjector::targetProcessID = frontmostProcessID ? frontmostProcessID() : std::nullopt;
    const QUuid activity =
        status_.beginProcessingActivity(ProcessingActivity::Phase::transcribing(), ProcessingActivity::Provider::thisMac());

    // Compared again after the awaits: routeTalkResult can wait on an open preview while a newer
    // dictation begins, and the numbers then differ.
    const quint64 generation = talk_.beginStop();
    std::optional<int> capMinutes;
    if (talk_.capTriggeredStop())
        capMinutes = std::max(1, int(std::round(settings_.maxQuickRecordingSeconds() / 60.0)));

    QPointer<RecordingController> self(this);
    log().debug("■ stopRecording: cancelling streamingTask... +{}ms", msSince(stopStart));
    co_await awaitStreamingTaskEnd(stopStart);
    if (!self) co_return;

    std::vector<float> samples = readTrimmedTalkSamples(stopStart);
    VADDetector& vad = recorder_->vad();
    // Has three states: true when speech was seen, false when enough audio was heard without any,
    // and empty when there was too little to judge.
    std::optional<bool> vadSpeechSeen;
    if (vad.speechSeen())
        vadSpeechSeen = true;
    else if (vad.hasEnoughSamples())
        vadSpeechSeen = false;
    vad.clearSilenceCallback();

    recorder_->stopRecording();  // the Talk side works from the samples it read
    talk_.endStop();
    if (playStopSound) playStopSound(settings_.soundFeedbackEnabled());
    status_.setRecordingStartTime(std::nullopt);
    status_.setCurrentAudioLevel(0);

    // Moved into a local after the loop has ended; confirmed refers into it and stays valid
    // through the awaits below.
    const TalkStreamState streamed = talk_.takeStream();
    const std::vector<TranscribedSegment>& confirmed = streamed.confirmedSegments;
    const float lastConfirmedEnd = streamed.lastConfirmedEnd;
    status_.setLiveTranscriptionText(QString());
    log().debug("■ stopRecording: state reset +{}ms", msSince(stopStart));

    const std::shared_ptr<TranscriptionEngineProtocol> engine =
        engineProvider_.getTranscriptionEngine ? engineProvider_.getTranscriptionEngine() : nullptr;

    // Audio this short is turned away only when nothing was confirmed. With confirmed segments the
    // final pass still runs, so their text is not lost.
    if (confirmed.empty() && !samples.empty() && qint64(samples.size()) < minimumEngineSamples) {
        Logger::transcription().info("■ stopRecording: {} samples after trim — below the engine minimum, no speech",
                                     qint64(samples.size()));
        co_await finishTalkWithoutResult(emptyTranscriptionNotice(false));
    } else {
        std::optional<FinalPassResult> result;
        // Carried out of the handler because co_await is not allowed inside a catch block, and
        // handling the failure needs one.
        std::exception_ptr failure;
        try {
            // Thrown inside the try, so a missing engine takes the same way as a failed pass and
            // the confirmed segments are still delivered as raw text.
            if (!engine) throw std::runtime_error("no speech engine");
            result = co_await runTalkFinalPass(engine, std::move(samples), confirmed, settings_.inputLanguage(),
                                               vadSpeechSeen, lastConfirmedEnd, stopStart);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Kept for whoever looks at the last dictation, unless a newer one has begun.
        if (result && talk_.talkDictationGeneration() == generation)
            talk_.recordPass(result->facts, result->languageMismatch);
        if (failure) {
            co_await handlePipelineFailure(failure, confirmed);
        } else if (result->text.isEmpty()) {
            Logger::transcription().info("■ stopRecording: empty transcription — no speech detected");
            co_await finishTalkWithoutResult(emptyTranscriptionNotice(result->finalPassTimedOut));
        } else {
            const std::optional<QString> endNotice = stopNotice(capMinutes, result->finalPassTimedOut);
            // The toast may also carry a notice about the microphone start; the history receives
            // only endNotice.
            if (const auto toast = joinNotices(microphoneStartNotice(), endNotice)) status_.showToast(*toast);
            co_await routeTalkResult(result->text, result->rawText, result->llmApplied, result->languageMismatch,
                                     result->format, endNotice, result->facts);
        }
    }
    if (!self) co_return;

    // Reached by all the outcomes above while the controller lives, so the activity begun at the
    // start of the stop is closed exactly once.
    status_.endProcessingActivity(activity, wallClock());
    // A newer dictation that started meanwhile keeps its own in-flight flag.
    if (talk_.talkDictationGeneration() == generation) settleTalkDictation();
}

}  // namespace mb
