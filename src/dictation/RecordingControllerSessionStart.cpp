/*
 * Carries a session from the start request to its first transcribed chunks. A start marks itself
 * in flight, installs scheduler, detector profile and recorder mode, and then waits for the engine
 * and the microphone. Once audio runs, each detector boundary hops to the application's thread, is
 * registered as a sample offset and chains an ingest task behind the previous one. The scheduler
 * pointer doubles as the session's identity: boundary work that finds another scheduler in
 * session_ gives up. A discard is either noted for a start still in flight or tears down the
 * running capture.
 */
#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "audio/VADDetector.h"
#include "formats/FormatLibrary.h"
#include "platform/log/Logger.h"
#include "preview/ResultPreviewController.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

// Chunks close after 2.5 s of silence or at 25 s, whatever the sensitivity.
constexpr double chunkSilenceSeconds = 2.5;
constexpr double maxChunkSeconds = 25.0;

}  // namespace

// Engine and input language are read once, at the call. Without a configured lookup the engine is
// null and is passed on as such.
std::shared_ptr<ChunkedTranscriptionScheduler> RecordingController::makeSessionScheduler() {
    auto engine = engineProvider_.getTranscriptionEngine ? engineProvider_.getTranscriptionEngine() : nullptr;
    return makeSessionScheduler(std::move(engine), settings_.inputLanguage());
}

std::shared_ptr<ChunkedTranscriptionScheduler> RecordingController::makeSessionScheduler(
    std::shared_ptr<TranscriptionEngineProtocol> engine, const QString& language) {
    auto scheduler = std::make_shared<ChunkedTranscriptionScheduler>(std::move(engine), language);
    // At two bytes per sample, as the offsets further down count, 4194304 bytes are 2,097,152
    // samples.
    scheduler->backpressureThreshold = 4194304;  // 4 MiB of spill audio not yet written
    scheduler->segmentTimeout = std::chrono::seconds(60);
    scheduler->backpressureMaxWaits = 200;
    return scheduler;
}

// The boundary callback shares ownership of the scheduler but merely watches the controller, so a
// late callback still has a valid scheduler while the controller may already be gone.
VADDetector::Profile RecordingController::sessionChunkingProfile(std::shared_ptr<ChunkedTranscriptionScheduler> scheduler) {
    VADDetector::Profile::Chunking chunking;
    // Of the chunking values, this one comes from the settings, read when the session starts; the
    // two limits below are fixed.
    chunking.sensitivity = VADDetector::sensitivity(settings_.vadSensitivity());
    chunking.silenceSeconds = chunkSilenceSeconds;
    chunking.maxChunkSeconds = maxChunkSeconds;
    QPointer<RecordingController> self(this);
    chunking.onBoundary = [self, scheduler = std::move(scheduler)](VADDetector::BoundaryReason reason) {
        // The guarded pointer is passed on unexamined; it is looked at after the hop to the
        // application's thread.
        handleSessionBoundary(self, reason, scheduler);
    };
    return VADDetector::Profile::meeting(std::move(chunking));
}

// Up to the first co_await this runs without interruption, so no other start on this thread can
// slip in between the check of the start marker and beginStart(). After each co_await self is
// tested before any member is used, because the controller may have been destroyed meanwhile.
QCoro::Task<void> RecordingController::startMeetingRecording() {
    log().debug("▶ startMeetingRecording() ENTER — status={}", pub(statusLogText(status_.status())));
    if (!status_.status().is(AppStatus::Case::ready)) {
        log().info("▶ startMeetingRecording() SKIPPED — not ready (status={})", pub(statusLogText(status_.status())));
        co_return;
    }
    // The status reads ready until the microphone runs: a second start meanwhile would open a
    // second spill and replace the first start's scheduler.
    if (session_.sessionStartInFlightSince()) {
        log().info("▶ startMeetingRecording() SKIPPED — a session start is already in flight");
        co_return;
    }
    // The monotonic instant is what discardSessionStartedByCombination() later compares with the
    // key press.
    session_.beginStart(wallClock(), clock.now());
    resultPreview_->dismiss();
    session_.dropBusy();
    recorder_->setSelectedDeviceID(selectedDeviceIDProvider ? selectedDeviceIDProvider() : std::nullopt);
    recorder_->setOnAudioLevel(audioLevelRelay());

    std::shared_ptr<ChunkedTranscriptionScheduler> scheduler = makeSessionScheduler();
    // Session and boundary callback must hold the same scheduler: addSessionBoundary() ignores a
    // boundary whose scheduler is not the session's current one.
    session_.setScheduler(scheduler);
    recorder_->vad().setProfile(sessionChunkingProfile(scheduler));
    recorder_->setMode(RecordingMode::meeting);

    // Leaves nothing of the session behind: mode, detector, scheduler and start marker.
    auto undo = [this] {
        recorder_->setMode(RecordingMode::talk);
        recorder_->vad().setProfile(VADDetector::Profile::talk());
        session_.dropScheduler();
    };

    QPointer<RecordingController> self(this);
    if (engineProvider_.prepareForMode) co_await engineProvider_.prepareForMode(RecordingMode::meeting);
    if (!self) co_return;
    // Other main-thread work ran meanwhile; the preparation reports its own failure.
    if (status_.status().is(AppStatus::Case::error)) {
        undo();
        session_.endStart();
        co_return;
    }

    // The exception is only stored in the handler, so the test of self comes before the failure
    // path touches the controller.
    std::exception_ptr failure;
    try {
        co_await recorder_->startRecording();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        log().error("▶ startMeetingRecording: FAILED — {}", pub(errorText(failure)));
        undo();
        handleMicrophoneStartFailure(failure);
        // Cleared last: while the failure is being handled, the marker still turns away another
        // start.
        session_.endStart();
        co_return;
    }

    // A discard asked for during the start is carried out here, once the microphone runs and can
    // be stopped. The recording status and the start sound are not reached on this path.
    if (session_.discardRequestedDuringSessionStart()) {
        co_await discardSessionCapture();
        // The discard suspends after it has set the status to ready, so the marker has to stay
        // until it is through.
        if (self) session_.endStart();
        co_return;
    }

    if (const auto spill = recorder_->meetingBuffer())
        spill->updateMetadata(settings_.inputLanguage(), formatLibrary_.activeFormat().id);

    // Set before the status changes, so whoever reacts to the recording status already finds both
    // start times.
    markRecordingStart();
    status_.setLiveTranscriptionText(QString());
    status_.setStatus(AppStatus::recording());
    // A start that worked proves the microphone; other banners stay.
    if (status_.actionBanner() && status_.actionBanner()->kind.is(ActionBanner::Kind::Case::microphoneAccess))
        status_.setActionBanner(std::nullopt);
    if (playStartSound) playStartSound(settings_.soundFeedbackEnabled());
    status_.appendBackendLog(tr("Session recording… transcript assembles when you stop."));
    log().debug("▶ startMeetingRecording: recorder started OK (mode=.meeting)");
    // The marker goes after the status reads recording. One of the two therefore refuses a second
    // start at each moment; the other order would still need the status check to close the gap.
    session_.endStart();
}

// Drops a session only if it began at or after the key press and no longer ago than
// combinationDiscardWindow, limit included. With the key down at 10.0 s, a session begun at 10.1 s
// qualifies while the window lasts; one begun at 9.9 s was already running and stays.
QCoro::Task<void> RecordingController::discardSessionStartedByCombination(ContinuousClock::time_point keyDownAt) {
    // Both spans are taken on the monotonic clock: a wall-clock step while the key is down
    // neither saves a session the press started nor drops an older one.
    const ContinuousClock::time_point now = clock.now();
    // A start in flight ends the call here either way. The request is merely noted, and
    // startMeetingRecording() acts on it after the microphone has started.
    if (session_.sessionStartInFlightSince()) {
        const auto started = session_.sessionStartInFlightInstant();
        if (started && *started >= keyDownAt && now - *started <= combinationDiscardWindow)
            session_.requestDiscardDuringStart();
        co_return;
    }
    if (status_.status().is(AppStatus::Case::recording) && status_.recordingStartTime() && recordingStartedAt_) {
        if (*recordingStartedAt_ >= keyDownAt && now - *recordingStartedAt_ <= combinationDiscardWindow)
            co_await discardSessionCapture();
    }
}

// Takes the start on both clocks: the stop derives the duration from the wall time, the
// combination check measures on the monotonic one.
void RecordingController::markRecordingStart() {
    status_.setRecordingStartTime(wallClock());
    recordingStartedAt_ = clock.now();
}

// Ingest and scheduler leave the session before the recorder stops, with no suspension in between.
// A boundary still queued then fails the scheduler comparison and adds nothing.
QCoro::Task<void> RecordingController::discardSessionCapture() {
    log().info("■ Session discarded — the Talk key was part of a key combination");
    recorder_->vad().setProfile(VADDetector::Profile::talk());
    std::optional<DetachedTask> ingest = session_.takeIngest();
    session_.dropScheduler();
    std::shared_ptr<MeetingAudioBuffer> spill = recorder_->stopMeetingRecording();
    recorder_->setMode(RecordingMode::talk);
    if (onResetToggleState) onResetToggleState();
    status_.setRecordingStartTime(std::nullopt);
    status_.setCurrentAudioLevel(0);
    status_.setLiveTranscriptionText(QString());
    QPointer<RecordingController> self(this);
    if (ingest) {
        // Cancelling does not interrupt a drain under way, since runSessionIngest() looks at its
        // token once, before draining. The wait is needed because that drain still reads the spill
        // deleted below; as the tasks are chained, the end of the newest is the end of them all.
        ingest->cancel();
        co_await *ingest->ended;
        if (!self) co_return;
    }
    if (spill) spill->deleteFile();
    // Ready comes after the file is deleted, so after a running capture no new session can start
    // during the wait above.
    status_.setStatus(AppStatus::ready());
    co_await drainPendingReloads();
}

// --- Chunk boundaries and ingest ---------------------------------------------------------

void RecordingController::handleSessionBoundary(QPointer<RecordingController> controller,
                                                VADDetector::BoundaryReason reason,
                                                std::shared_ptr<ChunkedTranscriptionScheduler> scheduler) {
    // Without an application object there is no event loop to queue on, and the boundary is
    // dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [controller, reason, scheduler = std::move(scheduler)] {
            // The task's own token is ignored; a boundary that came too late is recognised by its
            // scheduler instead.
            startDetachedTask([controller, reason, scheduler](CancellationToken) {
                return addSessionBoundary(controller, reason, scheduler);
            });
        },
        Qt::QueuedConnection);
}

// Registers one boundary, then starts the ingest of the audio before it. An offset counts samples
// of two bytes: 160,000 bytes on disk give offset 80,000.
QCoro::Task<void> RecordingController::addSessionBoundary(QPointer<RecordingController> controller,
                                                          VADDetector::BoundaryReason reason,
                                                          std::shared_ptr<ChunkedTranscriptionScheduler> scheduler) {
    if (!controller) co_return;
    std::shared_ptr<MeetingAudioBuffer> spill = controller->recorder_->meetingBuffer();
    if (!spill) co_return;
    // What is on disk, not what was captured: the offset never points past the file.
    const qint64 offset = spill->totalBytesWritten() / 2;
    log().debug("🎙 meeting boundary ({}) @ {} samples", pub(VADDetector::boundaryReasonText(reason)), offset);
    if (controller->session_.meetingScheduler() != scheduler) co_return;
    std::vector<qint64> offsets(1, offset);
    // The flag tells the scheduler whether the chunk was cut by the length limit.
    co_await scheduler->addBoundaries(std::move(offsets), reason == VADDetector::BoundaryReason::maxDuration);
    // A stop or a new session may have run while the boundary was added.
    if (!controller || controller->session_.meetingScheduler() != scheduler) co_return;
    // Fetched again because the wait may have outlasted the earlier buffer. The task shares
    // ownership, so the buffer lives until its drain is over.
    std::shared_ptr<MeetingAudioBuffer> current = controller->recorder_->meetingBuffer();
    if (!current) co_return;
    // No suspension lies between reading the previous task and chaining the new one, so two
    // boundaries cannot queue behind the same predecessor.
    const std::optional<DetachedTask> previous = controller->session_.meetingIngestTask();
    controller->session_.chainIngest(startDetachedTask([previous, scheduler, current](CancellationToken token) {
        return runSessionIngest(previous, scheduler, current, token);
    }));
}

// Waiting for the predecessor keeps the drains of one session from overlapping. Errors end here in
// the log: the next ingest still runs, and the stop drains what is left through finish().
QCoro::Task<void> RecordingController::runSessionIngest(std::optional<DetachedTask> previous,
                                                        std::shared_ptr<ChunkedTranscriptionScheduler> scheduler,
                                                        std::shared_ptr<MeetingAudioBuffer> spill,
                                                        CancellationToken token) {
    if (previous) co_await *previous->ended;
    // A session that was dropped meanwhile transcribes nothing more.
    if (token.isCancelled()) co_return;
    try {
        co_await scheduler->drainPending(*spill);
        log().debug("🎙 meeting ingest done — the chunks up to the newest boundary are transcribed");
    } catch (const std::exception& e) {
        Logger::transcription().error("🎙 meeting ingest failed — the segment stays pending: {}",
                                      pubRedacted(QString::fromUtf8(e.what())));
    } catch (...) {
        Logger::transcription().error("🎙 meeting ingest failed — the segment stays pending: {}",
                                      pub(QStringLiteral("unknown error")));
    }
}

}  // namespace mb
