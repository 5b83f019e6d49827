/*
 * Ends a session and turns its audio into a stored and presented result. The stop freezes the
 * capture in one uninterrupted stretch, waits for the chained ingest tasks, drains the rest and
 * tries to tell the speakers apart. It then branches by what came back: a transcript, a partial
 * one after a write error, nothing, or a failure. A shared SessionStop carries the frozen values
 * through these coroutines. The spill is deleted once a record is stored or there is nothing to
 * keep, and otherwise offered for recovery. After the freeze, branches end in finishSessionStop()
 * while the controller lives.
 */
#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "audio/VADDetector.h"
#include "formats/FormatLibrary.h"
#include "notes/MeetingStore.h"
#include "platform/clipboard/SystemPasteboard.h"
#include "platform/log/Logger.h"
#include "platform/redaction/RedactSensitiveText.h"
#include "platform/text/Graphemes.h"
#include "preview/ResultPreviewController.h"
#include "session_window/content/SessionResultContent.h"
#include "sessions/DiarizationRun.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/TranscriptionError.h"

#include <QFileInfo>
#include <QTimeZone>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

// Fixed notation with one decimal: 12.34 becomes "12.3".
QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

PasteboardWriting& systemPasteboard() {
    // Created on first use and not deleted, so no destructor runs during static teardown at exit.
    static SystemPasteboard* pasteboard = new SystemPasteboard();
    return *pasteboard;
}

}  // namespace

// What one session stop carries from its freeze to its common tail.
struct RecordingController::SessionStop {
    // Shared because the summarize callback given to the result window holds it as well.
    std::shared_ptr<MeetingSessionPhaseTimeline> timeline;
    // The activity that finishSessionStop() ends; replaced when the speaker phase begins.
    QUuid activityID;
    // Path of the spill, empty without one. finishSessionStop() uses it to recognise its own entry
    // in session_.
    std::optional<QString> spillURL;
    std::shared_ptr<MeetingAudioBuffer> spill;
    // Wall-clock seconds from start to stop, 0 if no start time was set. The length of the written
    // audio is computed separately from the sample count.
    double durationSeconds = 0;
    std::optional<QDateTime> startedAt;
    // Filled after the speaker run; exits before that leave the defaults.
    SessionStopArtifacts artifacts;
};

// Scales the audio length by a fixed cost per minute, rounded to whole milliseconds: ten minutes
// of audio give 10 × speakerSecondsPerAudioMinute seconds. Below the minimum there is no estimate;
// exactly at the minimum there is one.
std::optional<std::chrono::milliseconds> RecordingController::identifyingSpeakersEstimate(qint64 sampleCount) {
    const double minutes = double(sampleCount) / double(sampleRate) / 60.0;
    if (minutes < speakerEstimateMinimumMinutes) return std::nullopt;
    return std::chrono::milliseconds(std::llround(minutes * speakerSecondsPerAudioMinute * 1000.0));
}

QUuid RecordingController::beginStopActivity(ProcessingActivity::Phase phase,
                                             std::optional<std::chrono::milliseconds> expected) {
    return status_.beginProcessingActivity(std::move(phase), ProcessingActivity::Provider::thisMac(), expected);
}

// Takes everything it needs out of recorder, status and session before the first suspension of a
// session stop, then works on those copies, since the members may by then belong to a newer state.
// The status leaves recording at the start of the freeze, so a second stop request is turned away
// by the check above it.
QCoro::Task<void> RecordingController::stopMeetingRecording() {
    log().debug("■ stopMeetingRecording: ENTER — status={}", pub(statusLogText(status_.status())));
    if (recorder_->mode() == RecordingMode::talk) {
        log().info("■ stopMeetingRecording: a Talk capture is running — routing to the Talk stop");
        co_await stopRecording();
        co_return;
    }
    // A stop while the start is still in flight changes nothing: the session it lets through
    // keeps its chunking.
    if (!status_.status().is(AppStatus::Case::recording)) {
        log().debug("■ stopMeetingRecording: SKIPPED — not recording");
        co_return;
    }
    // The chunking ends here, whatever follows.
    recorder_->vad().setProfile(VADDetector::Profile::talk());

    // The freeze: no suspension until the ingest task is taken.
    status_.setStatus(AppStatus::processing());
    auto stop = std::make_shared<SessionStop>();
    // One reading serves both the timeline and the duration, so the two agree on when the stop
    // happened.
    const QDateTime stoppedAt = wallClock();
    stop->timeline = std::make_shared<MeetingSessionPhaseTimeline>(stoppedAt);
    stop->activityID = beginStopActivity(ProcessingActivity::Phase::transcribing(), std::nullopt);
    // Must be read before the start time is cleared further down.
    stop->startedAt = status_.recordingStartTime();
    // A start at 10:00:00.000 and a stop at 10:01:30.500 are 90500 ms apart and give 90.5.
    stop->durationSeconds = stop->startedAt ? double(stop->startedAt->msecsTo(stoppedAt)) / 1000.0 : 0.0;
    stop->spill = recorder_->stopMeetingRecording();
    recorder_->setMode(RecordingMode::talk);
    stop->spillURL = stop->spill ? std::optional<QString>(stop->spill->fileURL()) : std::nullopt;
    // Names the file this stop is working on until releaseStoppingSpill() takes the entry back.
    session_.setStoppingSpillURL(stop->spillURL);
    if (onResetToggleState) onResetToggleState();
    if (playStopSound) playStopSound(settings_.soundFeedbackEnabled());
    status_.setRecordingStartTime(std::nullopt);
    if (status_.currentAudioLevel() != 0) status_.setCurrentAudioLevel(0);
    status_.setLiveTranscriptionText(QString());
    // Unlike a discard, a stop does not cancel the ingest, as its chunks belong to the transcript.
    // Task and scheduler leave the session together, so a boundary that resumes later fails its
    // scheduler comparison and chains nothing more.
    std::optional<DetachedTask> ingest = session_.takeIngest();
    std::shared_ptr<ChunkedTranscriptionScheduler> scheduler = session_.meetingScheduler();
    session_.dropScheduler();

    QPointer<RecordingController> self(this);
    if (!stop->spill || !scheduler) {
        log().error("■ stopMeetingRecording: no buffer/scheduler — nothing to transcribe");
        // An ingest still running may be reading the spill, so it has to end before the file is
        // closed.
        if (ingest) co_await *ingest->ended;
        if (!self) co_return;
        // Audio without a scheduler is not transcribed here, but it stays findable.
        if (stop->spill) {
            stop->spill->closeKeepingFile();
            offerSpillAfterStopFailure(*stop->spill);
        }
        status_.setStatus(AppStatus::ready());
        co_await drainPendingReloads();
        if (self) finishSessionStop(*stop);
        co_return;
    }

    // The final drain: every earlier ingest first (they are chained), then the rest.
    if (ingest) co_await *ingest->ended;
    if (!self) co_return;
    // Comes before the count because totalBytesWritten() tells what is on disk: audio still
    // waiting to be written would be missing from finalSampleCount, and the end of the session
    // from the transcript.
    stop->spill->synchronize();
    stop->timeline->mark(MeetingSessionPhaseTimeline::Phase::ingestDrained, wallClock());
    const qint64 finalSampleCount = stop->spill->totalBytesWritten() / 2;
    const bool writeFailed = stop->spill->writeFailed();
    const double audioSeconds = double(finalSampleCount) / double(sampleRate);
    log().debug("■ stopMeetingRecording: finalSampleCount={} ({}s) writeFailed={}", finalSampleCount,
                pub(oneDecimal(audioSeconds)), writeFailed);
    // Asked before the final drain, so it tells how much audio was left for the stop to
    // transcribe; afterwards that figure would be lost.
    const qint64 pendingSamples = co_await scheduler->pendingSampleCount(finalSampleCount);
    if (!self) co_return;
    const double pendingSeconds = double(pendingSamples) / double(sampleRate);
    log().notice("⏱ session stop: audio={}s pendingSTT={}s", pub(oneDecimal(audioSeconds)),
                 pub(oneDecimal(pendingSeconds)));
    stop->timeline->audioSeconds = audioSeconds;
    stop->timeline->pendingSTTSeconds = pendingSeconds;

    QString transcript;
    // Kept for after the handler: the failure path suspends, and co_await is not allowed inside a
    // catch block.
    std::exception_ptr drainFailure;
    try {
        transcript = co_await drainSessionSchedulerWithRetry(scheduler, stop->spill, finalSampleCount);
    } catch (...) {
        drainFailure = std::current_exception();
    }
    if (!self) co_return;
    if (drainFailure) {
        co_await failSessionTranscription(stop, errorText(drainFailure));
        co_return;
    }
    stop->timeline->mark(MeetingSessionPhaseTimeline::Phase::transcript, wallClock());
    // Read after the drain, so segments given up during finish() are counted too.
    const qint64 droppedCount = scheduler->droppedSegmentCount();

    // Diarization never fails the stop; every problem comes back as an outcome.
    const bool diarize = settings_.diarizationEnabled();
    if (diarize)
        stop->activityID = beginStopActivity(ProcessingActivity::Phase::identifyingSpeakers(),
                                             identifyingSpeakersEstimate(finalSampleCount));
    // With the setting off, a diarizer is still asked and told so through inputs.enabled; the
    // outcome is its own. Without a diarizer the outcome is set to failed below, and the stop goes
    // on.
    std::unique_ptr<DiarizationProviding> diarizer = diarizerFactory ? diarizerFactory() : nullptr;
    DiarizationRunResult speakers;
    if (diarizer) {
        DiarizationRun::Inputs inputs;
        inputs.enabled = diarize;
        inputs.sampleCount = finalSampleCount;
        // A callback, so free memory is read when the run asks for it; without a provider it
        // reports 0.
        inputs.availableMB = [this] { return memoryInfoProvider ? double(memoryInfoProvider().availableMB) : 0.0; };
        // This callback and the one for the timed segments share ownership of spill and scheduler,
        // which therefore last as long as the run can ask for them.
        inputs.readSpill = [spill = stop->spill](int64_t start, int64_t end) {
            return spill->readChunk({start, end}, false);
        };
        inputs.finalTimedSegments = [scheduler] { return scheduler->finalTimedSegments(); };
        speakers = co_await DiarizationRun::run(*diarizer, std::move(inputs));
        if (!self) co_return;
    } else {
        speakers.diarizationOutcome = DiarizationOutcome::failed();
    }
    stop->timeline->mark(MeetingSessionPhaseTimeline::Phase::speakers, wallClock());
    stop->artifacts.durationSeconds = stop->durationSeconds;
    stop->artifacts.droppedCount = int(droppedCount);
    stop->artifacts.diarizationOutcome = speakers.diarizationOutcome;
    stop->artifacts.speakerSegments = speakers.speakerSegments;
    stop->artifacts.speakerAttributedTranscript = speakers.speakerAttributedTranscript;
    stop->artifacts.startedAt = stop->startedAt;

    // Text plus a write error is stored as incomplete. No text and no write error, but say 3
    // dropped segments, counts as a failure and keeps the audio. Any other empty transcript ends
    // without a result. Text without a write error is stored normally, even with dropped segments,
    // whose number goes into the record.
    if (writeFailed && !transcript.isEmpty()) {
        co_await handlePartialWriteLoss(transcript, stop->artifacts, stop->spill);
        if (self) finishSessionStop(*stop);
        co_return;
    }
    if (transcript.isEmpty() && !writeFailed && droppedCount > 0) {
        // Nothing came back, but audio that could not be transcribed may hold speech: the
        // recording is kept for a retry instead of being thrown away as silence.
        co_await failSessionTranscription(
            stop, tr("%1 audio segments could not be transcribed").arg(droppedCount));
        co_return;
    }
    if (transcript.isEmpty()) {
        co_await endSessionWithoutResult(stop, writeFailed);
        co_return;
    }
    co_await storeAndPresentSession(stop, transcript);
}

// Tries finish() at most twice with the same sample count. Only an engine failure earns the second
// attempt; other errors leave at once, and an error of the second attempt is passed on whatever
// its kind. Both attempts must also pass the cancellation check, because finish() can return
// normally although audio was given up.
QCoro::Task<QString> RecordingController::drainSessionSchedulerWithRetry(
    std::shared_ptr<ChunkedTranscriptionScheduler> scheduler, std::shared_ptr<MeetingAudioBuffer> spill,
    qint64 finalSampleCount) {
    std::optional<QString> engineText;
    QString transcript;
    bool done = false;
    try {
        transcript = co_await scheduler->finish(*spill, finalSampleCount);
        done = true;
    } catch (const TranscriptionError& e) {
        if (e.kind() != TranscriptionError::Kind::engineFailed) throw;
        // Only the text is carried out of the handler: the delay and the retry suspend, which a
        // catch block does not allow.
        engineText = e.payload();
    }
    const Logger& transcription = Logger::transcription();
    if (done) {
        // Audio given up on a cancellation is not a transcript: the spill must stay.
        if (scheduler->abandonedPendingAudioOnCancel()) {
            transcription.error("■ stopMeetingRecording: drain CANCELLED with pending audio — keeping spill for recovery");
            throw TranscriptionError::cancelled();
        }
        co_return transcript;
    }

    // engineText is set whenever this point is reached: the first attempt neither succeeded nor
    // threw anything else.
    transcription.error("■ stopMeetingRecording: final transcription failed — retrying once: {}",
                        pub(redactSensitiveText(*engineText)));
    // The token is a fresh one that nobody cancels, so the delay runs its full length.
    co_await clock.sleepUntil(clock.now() + stopRetryDelay, CancellationToken());
    std::exception_ptr retryFailure;
    try {
        transcript = co_await scheduler->finish(*spill, finalSampleCount);
    } catch (...) {
        retryFailure = std::current_exception();
    }
    if (retryFailure) {
        transcription.error("■ stopMeetingRecording: retry FAILED: {}", pub(redactSensitiveText(errorText(retryFailure))));
        // The original exception travels on, so the caller's message names the error of the retry
        // and not the first one.
        std::rethrow_exception(retryFailure);
    }
    if (scheduler->abandonedPendingAudioOnCancel()) {
        transcription.error("■ stopMeetingRecording: retry CANCELLED with pending audio — keeping spill for recovery");
        throw TranscriptionError::cancelled();
    }
    transcription.info("■ stopMeetingRecording: retry SUCCEEDED after engine failure");
    co_return transcript;
}

// Needs a spill; stopMeetingRecording() has already left if there is none. The status ends in
// error instead of ready, and the pending reloads wait for clearStopFailureErrorLater().
QCoro::Task<void> RecordingController::failSessionTranscription(std::shared_ptr<SessionStop> stop, QString errorText) {
    // Redacted once, then used for the log, the recovery entry and the status alike.
    const QString redacted = redactSensitiveText(errorText);
    Logger::transcription().error("■ stopMeetingRecording: transcription failed — recording KEPT: {}", pub(redacted));
    keepSpillForRetry(*stop->spill, redacted,
                      tr("Transcription failed — your recording was kept. Retry it from the menu."));
    status_.setStatus(AppStatus::error(tr("Transcription failed: ") + redacted));
    clearStopFailureErrorLater();
    finishSessionStop(*stop);
    co_return;
}

// Returns the status to ready after a delay. Cancelling the earlier timer keeps it from wiping the
// error of a newer failure too soon.
void RecordingController::clearStopFailureErrorLater() {
    QPointer<RecordingController> self(this);
    if (stopFailureErrorClear_) stopFailureErrorClear_->cancel();
    stopFailureErrorClear_ = startDetachedTask([self](CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        // A copy, so the sleep does not depend on a member of a controller that may be destroyed
        // meanwhile.
        AsyncClock clock = self->clock;
        co_await clock.sleepUntil(clock.now() + self->stopFailureErrorDelay, token);
        // The sleep can also end through cancellation; a replaced timer must then leave the status
        // alone.
        if (!self || token.isCancelled()) co_return;
        // A new capture may have started during the delay, so a status other than error is left as
        // it is.
        if (self->status_.status().is(AppStatus::Case::error)) self->status_.setStatus(AppStatus::ready());
        co_await self->drainPendingReloads();
    });
}

// Called with an empty transcript. The spill goes in both cases; writeFailed merely selects what
// is logged and shown.
QCoro::Task<void> RecordingController::endSessionWithoutResult(std::shared_ptr<SessionStop> stop, bool writeFailed) {
    stop->spill->deleteFile();
    if (writeFailed) {
        log().error("■ stopMeetingRecording: write to disk failed — recording lost");
        status_.showToast(tr("Recording failed — could not write audio to disk. Please try again."));
    } else {
        Logger::transcription().info("■ stopMeetingRecording: empty transcript — no speech detected");
        status_.showToast(tr("No speech detected — try again"));
    }
    readyWithoutResult();
    if (onRecordingComplete) onRecordingComplete();
    QPointer<RecordingController> self(this);
    co_await drainPendingReloads();
    // Comes after the reloads, so the activity and the entry for the stopping spill last until
    // they are done.
    if (self) finishSessionStop(*stop);
}

// Builds the record without storing it. Each call makes a new ID, so one record must be built once
// and reused. The timestamp is the moment of this call; the start of the session goes into the
// metadata if it is known.
Meeting RecordingController::newSessionRecord(const QString& transcript, const SessionStopArtifacts& artifacts) const {
    Meeting m;
    m.id = QUuid::createUuid();
    m.timestamp = wallClock();
    m.durationSeconds = artifacts.durationSeconds;
    m.language = settings_.inputLanguage();
    m.fullTranscript = transcript;
    // An empty list leaves the field untouched, so "no speakers found" is not stored as a list of
    // its own.
    if (!artifacts.speakerSegments.isEmpty()) m.speakerSegments = artifacts.speakerSegments;
    m.speakerAttributedTranscript = artifacts.speakerAttributedTranscript;
    m.audioSegmentsDropped = artifacts.droppedCount;
    if (artifacts.startedAt) {
        SessionMetadata metadata;
        metadata.startedAt = artifacts.startedAt;
        m.sessionMetadata = metadata;
    }
    return m;
}

// Stores first, deletes the audio second and presents last. An app that ends while the result
// window is open has thus already saved the transcript.
QCoro::Task<void> RecordingController::storeAndPresentSession(std::shared_ptr<SessionStop> stop, QString transcript) {
    if (const auto notice = microphoneStartNotice()) status_.showToast(*notice);
    const Meeting record = newSessionRecord(transcript, stop->artifacts);
    QPointer<RecordingController> self(this);
    const QFuture<bool> adding = meetingStore_.addMeeting(record, false);
    const bool stored = co_await qCoro(adding).waitForFinished();
    if (!self) co_return;
    if (!stored) {
        const QString message = tr("Session notes could not be saved");
        // Without a stored record the audio is the way back to the transcript, so it is kept and
        // offered, and no result window opens.
        keepSpillForRetry(*stop->spill, message, message);
        readyWithoutResult();
        if (onRecordingComplete) onRecordingComplete();
        co_await drainPendingReloads();
        if (self) finishSessionStop(*stop);
        co_return;
    }
    // From here the stored session is the only copy of the transcript.
    stop->spill->deleteFile();
    stop->timeline->mark(MeetingSessionPhaseTimeline::Phase::persisted, wallClock());
    // A new capture may start while the window is open.
    status_.setStatus(AppStatus::ready());
    stop->timeline->mark(MeetingSessionPhaseTimeline::Phase::resultRequested, wallClock());
    ++openSessionResults_;
    // Suspends until the result has been answered, which may take as long as the user likes. The
    // controller can be gone by then, hence the test that follows.
    SessionResultApply answer = co_await presentSessionResult(stop, transcript, record.id);
    if (!self) co_return;
    co_await applySessionResultAnswer(std::move(answer), record.id, stop->artifacts);
    // Runs after the answer, so a newer session may have been stopped in the meantime;
    // releaseStoppingSpill() allows for that.
    if (self) finishSessionStop(*stop);
}

// Uses the naming presenter if one is set, else the preview presenter, else the real window. All
// three get the same transcript, artifacts and readiness check.
QCoro::Task<SessionResultApply> RecordingController::presentSessionResult(std::shared_ptr<SessionStop> stop,
                                                                          QString transcript, QUuid sessionID) {
    QPointer<RecordingController> self(this);
    // Summaries work from the text with speaker labels when there is one, else from the plain
    // transcript.
    const QString source = stop->artifacts.speakerAttributedTranscript.value_or(transcript);
    // Holds copies of what it needs, because it can be called long after this function has set up
    // the window. The controller is passed as a guarded pointer and may be null by then.
    HostedSessionSummarize hosted = [self, timeline = stop->timeline, transcript, artifacts = stop->artifacts,
                                     sessionID, source](OutputFormat format, QPointer<ProcessingActivityHost> host,
                                                        CancellationToken cancellation) {
        return summarizeSession(self, timeline, transcript, artifacts, sessionID, source, std::move(format), host,
                                std::move(cancellation));
    };
    // The presenters set from outside have no activity host and no cancellation to offer, so both
    // are passed empty.
    SessionSummarize summarize = [hosted](OutputFormat format) { return hosted(std::move(format), {}, {}); };
    // Names go straight to the stored record and not into the artifacts; openSessionEmailDraft()
    // therefore takes the mapping from the record.
    SpeakerNames onSpeakerNames = [self, sessionID](const std::optional<QMap<QString, QString>>& mapping) {
        if (self) self->meetingStore_.updateSpeakerNames(sessionID, mapping);
    };
    std::function<QCoro::Task<Readiness>()> readiness = engineProvider_.meetingSummaryReadiness;
    if (sessionResultNamingPresenter)
        co_return co_await sessionResultNamingPresenter(transcript, stop->artifacts, readiness, summarize,
                                                        onSpeakerNames);
    if (sessionResultPreviewPresenter) {
        // An empty function: this presenter gets no way to store speaker names.
        const SpeakerNames noNaming;
        co_return co_await sessionResultPreviewPresenter(transcript, stop->artifacts, readiness, summarize, noNaming);
    }

    // Logs the length in graphemes, not the text itself.
    Logger::general().debug("🪟 ResultPreview.showSessionResultPreview() — transcriptLen={}",
                            qint64(Graphemes::count(transcript)));
    resultPreview_->dismiss();
    // Stays empty if no content factory is configured, and is handed over that way.
    ResultPreviewController::SessionContentFactory content;
    if (sessionWindowContent)
        content = sessionWindowContent(transcript, stop->artifacts, readiness, std::move(hosted), onSpeakerNames);
    co_return co_await resultPreview_->showSessionResultPreview(std::move(content));
}

// Takes its arguments by value because it suspends: the copies live in the coroutine, and the
// reference to the summary below points into one of them.
QCoro::Task<void> RecordingController::openSessionEmailDraft(SessionResultApply answer,
                                                             SessionStopArtifacts artifacts,
                                                             std::optional<Meeting> stored) {
    // The window's notes with this stop's data, named as the stored record names its speakers.
    const MeetingSummary& notes = answer.summary;
    SessionResultContent content;
    content.summary = notes.summary;
    content.notes = notes.notes;
    content.actionItems = notes.actionItems;
    content.keyTerms = notes.keyTerms.value_or(QStringList{});
    content.attendees = answer.outcome.attendees;
    if (stored) content.transcript = stored->fullTranscript;
    content.speakerAttributedTranscript = artifacts.speakerAttributedTranscript;
    content.speakerSegments = artifacts.speakerSegments;
    // The session's start is preferred, then the timestamp of the stored record, then the present
    // moment.
    content.recordedAt = artifacts.startedAt ? *artifacts.startedAt : stored ? stored->timestamp : wallClock();
    content.durationSeconds = artifacts.durationSeconds;
    content.degradedToRaw = notes.degradedToRaw;
    content.degradedReduce = notes.degradedReduce;
    content.droppedChunks = notes.droppedChunks;
    content.audioSegmentsDropped = artifacts.droppedCount;
    // Has to follow the assignments above, since it works on the transcript and segments already
    // filled in. Without a record there is no mapping to apply.
    content = content.applyingSpeakerNames(stored ? stored->speakerNameMapping : std::nullopt);

    MeetingEmail::Context context;
    context.recordedAt = content.recordedAt;
    context.durationSeconds = content.durationSeconds.value_or(0);
    context.notesLanguage = notes.notesLanguage.value_or(settings_.inputLanguage());
    context.timeZone = QTimeZone::systemTimeZone();
    context.uiLanguage = MeetingEmail::preferredUILanguage();
    const MeetingEmail::Draft draft = MeetingEmail::makeDraft(content.meetingSummary(), context);

    QPointer<RecordingController> self(this);
    // Stays false without a mail hook too, so that case also ends on the clipboard.
    bool opened = false;
    if (openMailDraft) opened = co_await openMailDraft(draft, answer.outcome.attendees);
    if (!self || opened) co_return;
    PasteboardWriting& pasteboard = generalPasteboard ? generalPasteboard() : systemPasteboard();
    // Subject, an empty line, then the body.
    pasteboard.replaceWithString(draft.subject + QStringLiteral("\n\n") + draft.body);
    status_.showToast(tr("No mail app opened — the e-mail text is on the clipboard."));
}

// Stores what could be transcribed after a write error. No summary is made: the transcript itself
// stands in for it, and the flags mark the record as raw and incomplete. The caller runs
// finishSessionStop() afterwards.
QCoro::Task<void> RecordingController::handlePartialWriteLoss(QString transcript, SessionStopArtifacts artifacts,
                                                              std::shared_ptr<MeetingAudioBuffer> spill) {
    Meeting record = newSessionRecord(transcript, artifacts);
    record.summary = transcript;
    record.degradedToRaw = true;
    record.transcriptIncomplete = true;
    QPointer<RecordingController> self(this);
    const QFuture<bool> adding = meetingStore_.addMeeting(record, false);
    const bool stored = co_await qCoro(adding).waitForFinished();
    if (!self) co_return;
    if (stored) {
        // Exported only after the record was stored, so no Markdown file appears for a session the
        // store does not have.
        meetingStore_.autoSaveMarkdown(record, settings_);
        spill->deleteFile();
        log().error("■ stopMeetingRecording: write to disk failed — partial transcript saved, spill deleted");
        status_.showToast(tr("Part of the recording could not be written to disk — the transcript is incomplete."));
        status_.setStatus(AppStatus::ready());
    } else {
        log().error("■ stopMeetingRecording: write to disk failed — partial transcript not saved, spill kept");
        // The two texts differ here: the first stays with the spill as its reason, the second is
        // shown and becomes the last failure message.
        keepSpillForRetry(*spill,
                          tr("Part of the recording could not be written to disk — the transcript is incomplete. "
                             "The audio was kept."),
                          tr("Session notes could not be saved"));
        readyWithoutResult();
    }
    if (onRecordingComplete) onRecordingComplete();
    co_await drainPendingReloads();
}

// The order counts: the file is closed and marked with its reason before the recovery offer is
// made from it.
void RecordingController::keepSpillForRetry(MeetingAudioBuffer& spill, const QString& reason, const QString& message) {
    spill.closeKeepingFile();
    spill.keepAfterFailure(reason, wallClock());
    offerSpillAfterStopFailure(spill);
    spills_.recovery().setLastFailureMessage(message);
    status_.showToast(message);
}

void RecordingController::readyWithoutResult() {
    // Observers of the change see that the capture ended without a result.
    status_.setEndingWithoutResult(true);
    // The flag is up only during this call, so an observer has to read it while being notified;
    // one that runs later finds it false again.
    status_.setStatus(AppStatus::ready());
    status_.setEndingWithoutResult(false);
}

// Rethrows to get at the text. A null pointer and exceptions not derived from std::exception both
// give "unknown error".
QString RecordingController::errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

void RecordingController::offerSpillAfterStopFailure(MeetingAudioBuffer& spill) {
    // An offer for a missing file would lead to a retry with nothing to read, so it is not made.
    if (!QFileInfo::exists(spill.fileURL())) {
        log().error("🎙 stop-failure: spill file is gone — nothing to offer for recovery");
        return;
    }
    spills_.offer(spill.makeOrphanedSpill());
}

void RecordingController::releaseStoppingSpill(const std::optional<QString>& url) {
    // Clears the entry only if it is still this stop's. While one result window was open, a newer
    // stop may have entered its own file, which must stay marked.
    if (session_.stoppingSessionSpillURL() == url) session_.setStoppingSpillURL(std::nullopt);
}

void RecordingController::logPhaseTimeline(const MeetingSessionPhaseTimeline& timeline) {
    log().notice("{}", pub(timeline.summary()));
}

// The common tail of a stop, run after its last use of the spill. Phases that were not reached
// have no mark in the logged timeline.
void RecordingController::finishSessionStop(const SessionStop& stop) {
    releaseStoppingSpill(stop.spillURL);
    status_.endProcessingActivity(stop.activityID, wallClock());
    logPhaseTimeline(*stop.timeline);
}

}  // namespace mb
