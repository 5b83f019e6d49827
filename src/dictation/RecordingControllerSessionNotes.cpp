/*
 * Writes a session's notes and stores them in its Meeting record. summarizeSession is one run: it
 * takes a hold on the busy status, shows a processing activity, waits for the model, summarises,
 * and lets applySummaryToMeeting save the result. applySessionResultAnswer handles the answer from
 * the results window and takes the window's notes only while the stored record has no summary.
 * Both look the record up by id when they save, so the later one builds on what the earlier one
 * stored. Progress from the summariser is passed to the main thread before it touches the status.
 */
#include "dictation/RecordingController.h"

#include "core/CloudAccelerator.h"
#include "history/Recording.h"
#include "history/ReprocessService.h"
#include "llm/LLMJobRouter.h"
#include "notes/MeetingStore.h"
#include "platform/async/EngineWorker.h"
#include "platform/log/Logger.h"
#include "preview/ProcessingActivityHost.h"
#include "preview/ResultPreviewController.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/LanguageMismatchDetector.h"

#include <algorithm>

namespace mb {

namespace {

const QString largeNotesModel = QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Who made the notes when it was not this computer, as the session records it.
std::optional<QString> cloudTextProvider(const std::optional<ServedBy>& servedBy) {
    // An unknown server and this computer both give nullopt, so a set value means the text went
    // elsewhere.
    if (!servedBy || servedBy->kind == ServedBy::Kind::thisMac) return std::nullopt;
    if (const auto accelerator = cloudAcceleratorFromProviderName(servedBy->name))
        return cloudAcceleratorProviderTitle(*accelerator);
    // A name that matches no known accelerator is recorded as it came.
    return servedBy->name;
}

// The notes themselves and their flags, as a summary brings them.
void takeNotes(Meeting& m, const MeetingSummary& s, Format format) {
    m.summary = s.summary;
    m.notes = s.notes;
    m.actionItems = s.actionItems;
    m.format = format;
    // Missing key terms become an empty list, so terms from an earlier run do not stay beside new
    // notes.
    m.keyTerms = s.keyTerms.value_or(QStringList());
    m.droppedChunks = s.droppedChunks;
    m.degradedReduce = s.degradedReduce;
    m.degradedToRaw = s.degradedToRaw;
}

std::optional<QString> outcomeCode(const std::optional<DiarizationOutcome>& outcome) {
    return outcome ? std::optional<QString>(outcome->code()) : std::nullopt;
}

}  // namespace

// --- One notes run ---------------------------------------------------------------------------

QCoro::Task<MeetingSummary> RecordingController::summarizeSession(
    QPointer<RecordingController> controller, std::shared_ptr<MeetingSessionPhaseTimeline> timeline,
    QString rawTranscript, SessionStopArtifacts artifacts, QUuid sessionID, QString sourceText, OutputFormat format,
    QPointer<ProcessingActivityHost> host, CancellationToken cancellation) {
    // Falls back to the system clock once the controller is gone, so the timeline can still be
    // marked. The reference capture is to a coroutine parameter, which lives as long as this
    // frame.
    const auto now = [&controller] { return controller ? controller->wallClock() : QDateTime::currentDateTimeUtc(); };
    timeline->mark(MeetingSessionPhaseTimeline::Phase::notesStarted, now());
    // Nothing has been started yet at this point, so there is no activity or busy hold to end.
    if (!controller) co_return MeetingSummary::rawTranscriptFallback(rawTranscript, std::nullopt);

    // The token is nullopt while a recording is running; endSummarizeBusy then does nothing, and
    // the recording keeps its status.
    const std::optional<QUuid> token = controller->beginSummarizeBusy();
    const NotesActivity activity = controller->beginNotesActivity(artifacts.durationSeconds, host);
    // The run's activity and its hold on the status end once, at the cancel or at the end.
    // A cancel does not wait for the engine: the step it is in (a long prompt on a slow
    // machine) may take a while to stop, and meanwhile the menu would go on showing notes
    // being written with a Cancel that can do no more.
    auto ended = std::make_shared<bool>(false);
    // One copy of this closure goes into the cancel callback and one stays here. They share the
    // flag, so whichever runs first ends the run and the other returns at once.
    const auto endRun = [controller, ended, id = activity.id, token] {
        if (*ended || !controller) return;
        *ended = true;
        controller->status_.endProcessingActivity(id, controller->wallClock());
        controller->endSummarizeBusy(token);
    };
    // The status is changed on the main thread whichever thread the cancel comes from. The
    // callback ends only what the user sees; the run itself continues until its awaits return.
    const int onCancel = cancellation.onCancel([endRun] {
        runOnMainThread(
            [endRun] {
                Logger::general().info("Session notes cancelled — the run stops after the engine's current step");
                endRun();
            },
            false);
    });

    // Starts as ready, so a provider without ensureMeetingSummaryReady goes straight on to the
    // summary.
    std::optional<Readiness> readiness = Readiness::ready();
    if (controller->engineProvider_.ensureMeetingSummaryReady)
        readiness = co_await controller->engineProvider_.ensureMeetingSummaryReady(summaryReadinessTimeout,
                                                                                  cancellation);
    if (!controller) co_return MeetingSummary::rawTranscriptFallback(rawTranscript, std::nullopt);

    MeetingSummary summary;
    const bool cancelled = readiness->is(Readiness::Case::cancelled);
    if (cancelled) {
        // No failure reason and no toast here: a cancel is not an error, and applySummaryToMeeting
        // will not store this fallback.
        summary = MeetingSummary::rawTranscriptFallback(rawTranscript, std::nullopt);
    } else if (!readiness->is(Readiness::Case::ready)) {
        Logger::general().error("Meeting summary LLM not ready — falling back to raw transcript");
        // The same message is shown as a toast and kept as the summary's failure reason, so the
        // record can explain why it holds only a transcript.
        const QString message = controller->localModelNotReadyMessage(readiness);
        controller->status_.showToast(message);
        summary = MeetingSummary::rawTranscriptFallback(rawTranscript, message);
        // The notes are the transcript: they are in the language it was spoken in.
        const QString configured = controller->settings_.inputLanguage();
        summary.notesLanguage = LanguageMismatchDetector::mismatchedLanguage(rawTranscript, configured).value_or(configured);
    } else {
        // The stored record is read after the wait for the model, so changes saved in the meantime
        // reach the summary. The sourceText passed in is used only if the record is gone.
        QString text = sourceText;
        if (const auto draft = controller->storedSessionDraft(sessionID))
            text = ReprocessService::sourceTranscript(Recording::fromMeeting(*draft), Format::meeting);
        summary = co_await controller->runSessionSummary(text, rawTranscript, format, format.sessionNotesLanguage(),
                                                         std::nullopt, activity.linkSwitched, activity.extractProgress,
                                                         cancellation);
        // The caller still gets the summary, but without a controller it is neither checked for
        // language nor stored.
        if (!controller) co_return summary;
        summary = controller->checkSessionLanguage(std::move(summary), rawTranscript);
    }

    // A run the window cancelled stores nothing, whatever it came back with.
    cancellation.removeCallback(onCancel);
    // The first flag covers a cancel reported by the readiness wait, the second one that arrived
    // while the summary was being written.
    controller->applySummaryToMeeting(sessionID, summary, format, artifacts.diarizationOutcome,
                                      cancelled || cancellation.isCancelled());
    timeline->mark(MeetingSessionPhaseTimeline::Phase::notesFinished, now());
    // Ends the run only after the notes are stored, so an uncancelled run shows as busy until the
    // save is done. After a cancel the callback may already have done this.
    endRun();
    co_return summary;
}

// The summary comes back with whatever the check added. The log entry and the toast need both
// languages and a reason; if one is missing, nothing is shown.
MeetingSummary RecordingController::checkSessionLanguage(MeetingSummary summary, const QString& rawTranscript) {
    summary = LanguageMismatchDetector::checkSession(std::move(summary), rawTranscript, settings_.inputLanguage());
    if (summary.detectedLanguage && summary.expectedLanguage && summary.failureReason) {
        Logger::audio().error("■ session language mismatch — detected {} vs configured {}",
                              pub(*summary.detectedLanguage), pub(*summary.expectedLanguage));
        status_.showToast(*summary.failureReason);
    }
    return summary;
}

// --- Busy status -------------------------------------------------------------------------------

std::optional<QUuid> RecordingController::beginSummarizeBusy() {
    // A running recording owns the status; setting it to processing here would hide that
    // recording.
    if (status_.status().is(AppStatus::Case::recording)) {
        Logger::general().info("Summarize keeps the status untouched — a newer capture owns it");
        return std::nullopt;
    }
    const QUuid token = session_.holdBusy();
    status_.setStatus(AppStatus::processing());
    return token;
}

// Ready is set only when releaseBusy accepts the token, and not over a recording that began while
// the notes were being written. Without a token nothing was held, so nothing is changed.
void RecordingController::endSummarizeBusy(const std::optional<QUuid>& token) {
    if (!token || !session_.releaseBusy(*token)) return;
    if (!status_.status().is(AppStatus::Case::recording)) status_.setStatus(AppStatus::ready());
}

// Recording and processing are left alone, since a new capture or a notes run may be under way
// when the window closes. Any other status goes back to ready.
void RecordingController::restoreReadyAfterSessionWindow() {
    const AppStatus& s = status_.status();
    if (!s.is(AppStatus::Case::recording) && !s.is(AppStatus::Case::processing)) status_.setStatus(AppStatus::ready());
}

// --- Notes activity ----------------------------------------------------------------------------

RecordingController::NotesActivity RecordingController::beginNotesActivity(double audioSeconds,
                                                                           QPointer<ProcessingActivityHost> host) {
    // The expected time is worked out from the audio length in minutes: 2700 seconds count as 45.
    const double minutes = audioSeconds / 60.0;
    const bool largeModel = settings_.activeLLMModel() == largeNotesModel;
    std::shared_ptr<LLMEngineProtocol> engine;
    // Once getJobRouter is set, getLLMEngine is not consulted, even if the router comes back null.
    // The engine then stays null and the provider is derived from no name.
    if (engineProvider_.getJobRouter) {
        if (auto router = engineProvider_.getJobRouter()) engine = router->engine(LLMJob::sessionNotes);
    } else if (engineProvider_.getLLMEngine) {
        engine = engineProvider_.getLLMEngine();
    }
    const auto provider = ProcessingActivity::Provider::fromProviderName(engine ? engine->providerName() : std::nullopt);
    const auto expected = ProcessingActivity::expectedNotesDuration(provider, largeModel, minutes);
    StatusManager::CancelAction cancel;
    // Without a host the activity has no cancel action. With one, the action only raises the
    // host's request counter, and it checks the pointer because the host may be gone by then.
    if (host)
        cancel = [host] {
            if (host) host->setCancelRequests(host->cancelRequests() + 1);
        };
    NotesActivity activity;
    activity.id = status_.beginProcessingActivity(ProcessingActivity::Phase::writingNotes(), provider, expected,
                                                  std::nullopt, std::move(cancel));
    if (host) {
        // The host is connected only now because the activity's id comes from
        // beginProcessingActivity.
        host->setStatus(&status_);
        host->setActivityID(activity.id);
    }
    // The chain and the summariser call these on their own threads; the pointers are only
    // looked at on the main thread, where the status and the controller live.
    QPointer<StatusManager> status(&status_);
    QPointer<RecordingController> self(this);
    const QUuid id = activity.id;
    activity.linkSwitched = [status, self, id, largeModel, minutes](std::optional<QString> from,
                                                                    std::optional<QString> to) -> QCoro::Task<void> {
        // The posted work holds its own copies of the names and numbers, so it does not depend on
        // the caller's data when it runs. If the status or the controller is gone by then, it does
        // nothing.
        runOnMainThread(
            [status, self, id, largeModel, minutes, from, to] {
                if (status && self)
                    notesActivityLinkSwitched(*status, id, largeModel, minutes, from, to, self->wallClock());
            },
            false);
        co_return;
    };
    // Works like linkSwitched: the progress is copied into the posted work, and the coroutine
    // finishes without waiting for a result.
    activity.extractProgress = [status, self, id](MeetingSummarizer::ExtractProgress progress) -> QCoro::Task<void> {
        runOnMainThread(
            [status, self, id, progress] {
                if (status && self) notesActivityExtractProgress(*status, id, progress, self->wallClock());
            },
            false);
        co_return;
    };
    return activity;
}

// The time estimate is made anew for the provider that takes over, with the model size and audio
// length noted when the run began.
void RecordingController::notesActivityLinkSwitched(StatusManager& status, const QUuid& activityID, bool largeModel,
                                                    double audioMinutes, const std::optional<QString>& from,
                                                    const std::optional<QString>& to, const QDateTime& now) {
    const auto next = ProcessingActivity::Provider::fromProviderName(to);
    const auto failed = ProcessingActivity::Provider::fromProviderName(from);
    status.switchProcessingProvider(activityID, failed, next,
                                    ProcessingActivity::expectedNotesDuration(next, largeModel, audioMinutes), now);
}

void RecordingController::notesActivityExtractProgress(StatusManager& status, const QUuid& activityID,
                                                       const MeetingSummarizer::ExtractProgress& progress,
                                                       const QDateTime& now) {
    using Kind = MeetingSummarizer::ExtractProgress::Kind;
    // Each kind of progress maps to one phase of the same activity. Only the part case reads part
    // and partCount, for example part 2 of 5.
    switch (progress.kind) {
    case Kind::part:
        status.updateProcessingPhase(activityID,
                                     ProcessingActivity::Phase::readingNotesPart(progress.part, progress.partCount), now);
        break;
    case Kind::tidyingTasks:
        status.updateProcessingPhase(activityID, ProcessingActivity::Phase::tidyingTasks(), now);
        break;
    case Kind::writingRecap:
        status.updateProcessingPhase(activityID, ProcessingActivity::Phase::writingRecap(), now);
        break;
    }
}

// --- Storing notes -----------------------------------------------------------------------------

std::optional<Meeting> RecordingController::storedSession(const QUuid& id) const {
    // Hands out a copy, so changes to it reach the store only through replaceMeeting.
    for (const Meeting& m : meetingStore_.meetings())
        if (m.id == id) return m;
    return std::nullopt;
}

// The same lookup as storedSession, but a missing record is logged, because the result of the run
// then has nowhere to go.
std::optional<Meeting> RecordingController::storedSessionDraft(const QUuid& id) const {
    std::optional<Meeting> found = storedSession(id);
    if (!found) Logger::general().error("Session draft {} is gone — the re-run is not stored", pub(idText(id)));
    return found;
}

// Saves a finished run over the stored record. A cancelled run, a raw fallback that would replace
// existing notes and a deleted record each leave the store as it is.
void RecordingController::applySummaryToMeeting(const QUuid& id, const MeetingSummary& summary,
                                                const OutputFormat& format,
                                                const std::optional<DiarizationOutcome>& outcome, bool cancelled) {
    if (cancelled) {
        Logger::general().info("Session summary cancelled — the stored version stays");
        return;
    }
    const std::optional<Meeting> draft = storedSessionDraft(id);
    // A raw transcript must not overwrite notes an earlier run produced. A record without derived
    // content still takes the fallback, together with its failure reason.
    if (summary.degradedToRaw && draft && Recording::fromMeeting(*draft).hasDerivedContent()) {
        Logger::general().error("Session re-run fell back to raw — kept the stored version (#643)");
        return;
    }
    SessionMetadata metadata;
    metadata.formatID = format.id;
    metadata.notesLanguage = summary.notesLanguage;
    metadata.cloudTextProvider = cloudTextProvider(summary.servedBy);
    metadata.cloudTextAttemptedProvider = summary.cloudTextAttemptedProvider;
    metadata.diarizationOutcomeCode = outcomeCode(outcome);
    // Replace is used because this run fills in the whole metadata set; the window's answer knows
    // only part of it and merges instead.
    const SessionMetadataUpdate update = SessionMetadataUpdate::replace(metadata);

    const QList<Meeting>& meetings = meetingStore_.meetings();
    const auto found = std::find_if(meetings.begin(), meetings.end(), [&id](const Meeting& m) { return m.id == id; });
    // The missing record has already been logged by storedSessionDraft above.
    if (found == meetings.end()) return;
    Meeting updated = *found;
    // A language the new summary does not name keeps its stored value, so an earlier mismatch is
    // not lost.
    updated.detectedLanguage = summary.detectedLanguage ? summary.detectedLanguage : found->detectedLanguage;
    updated.expectedLanguage = summary.expectedLanguage ? summary.expectedLanguage : found->expectedLanguage;
    const std::optional<QString> reason = Meeting::failureReasonAddingLanguageWarning(
        summary.failureReason, updated.detectedLanguage, updated.expectedLanguage);
    // A reason stays only if there is something to explain: a raw fallback, a degraded reduce, or
    // a detected and an expected language. A re-run with none of these clears the old reason.
    const bool keepsReason = summary.degradedToRaw || summary.degradedReduce ||
                             (updated.detectedLanguage && updated.expectedLanguage);
    updated.failureReason = keepsReason ? reason : std::nullopt;
    // The cause code goes with degradedReduce; without that flag an older code is cleared.
    updated.reduceGapCauseCode = summary.degradedReduce && summary.reduceGapCause
                                     ? std::optional<QString>(summary.reduceGapCause->code())
                                     : std::nullopt;
    takeNotes(updated, summary, format.engine);
    updated.sessionMetadata = SessionMetadataUpdate::apply(update, found->sessionMetadata);
    // A failed save is reported by the store itself.
    meetingStore_.replaceMeeting(updated);
}

// --- The window's answer -----------------------------------------------------------------------

QCoro::Task<void> RecordingController::applySessionResultAnswer(SessionResultApply answer, QUuid sessionID,
                                                                SessionStopArtifacts artifacts) {
    restoreReadyAfterSessionWindow();
    // Looks the record up anew at each call, because it may be saved between the checks and is
    // saved below.
    const auto findStored = [this, &sessionID] { return storedSession(sessionID); };
    // A cancel does not end the method. Attendees and notes are not taken, but the dropped segment
    // count and the diarization outcome are still saved, and the window is still counted as
    // closed.
    const bool cancelled = answer.outcome.action == MeetingResultAction::cancel;
    const bool takeAttendees = !cancelled;
    bool notesTaken = false;
    if (!cancelled) {
        // Notes a run stored while the window was open win over the window's copy.
        const std::optional<Meeting> stored = findStored();
        // False as well when the record is gone, so notes are taken only into an existing record
        // with an empty summary.
        notesTaken = stored && stored->summary.isEmpty();
    }
    const MeetingSummary& notes = answer.summary;
    SessionMetadata metadata;
    metadata.diarizationOutcomeCode = outcomeCode(artifacts.diarizationOutcome);
    // Set only along with the notes, so the merge does not bring in the language of notes that
    // were not taken.
    if (notesTaken) metadata.notesLanguage = notes.notesLanguage;
    const SessionMetadataUpdate update = SessionMetadataUpdate::merge(metadata);

    std::optional<Meeting> readBack;
    if (const std::optional<Meeting> stored = findStored()) {
        Meeting updated = *stored;
        if (takeAttendees) updated.attendees = answer.outcome.attendees;
        if (notesTaken) {
            takeNotes(updated, notes, answer.format);
            if (notes.detectedLanguage) updated.detectedLanguage = notes.detectedLanguage;
            if (notes.expectedLanguage) updated.expectedLanguage = notes.expectedLanguage;
        }
        updated.audioSegmentsDropped = artifacts.droppedCount;
        const bool reasonFromAnswer = notesTaken && notes.failureReason.has_value();
        const std::optional<QString> reason = reasonFromAnswer ? notes.failureReason : stored->failureReason;
        // Read from the updated record, since takeNotes may just have changed the flag.
        const bool degradedReduce = updated.degradedReduce.value_or(false);
        const bool keepsReason = (updated.detectedLanguage && updated.expectedLanguage) ||
                                 updated.degradedToRaw.value_or(false) || degradedReduce;
        updated.failureReason = keepsReason ? reason : std::nullopt;
        // Reason and cause stay paired. If the window's notes bring a reason but no cause, the
        // stored cause is not reused, because it belongs to the old reason.
        std::optional<ReduceGapCause> cause;
        if (notesTaken && notes.reduceGapCause)
            cause = notes.reduceGapCause;
        else if (!reasonFromAnswer)
            cause = ReduceGapCause::fromCode(stored->reduceGapCauseCode);
        updated.reduceGapCauseCode =
            degradedReduce && cause ? std::optional<QString>(cause->code()) : std::nullopt;
        updated.sessionMetadata = SessionMetadataUpdate::apply(update, stored->sessionMetadata);
        meetingStore_.replaceMeeting(updated);
        // Whatever the save answered, the Markdown copy follows the record.
        readBack = findStored();
        // Uses the record read back from the store, not the local copy, and writes no Markdown
        // while the summary is blank.
        if (readBack && !readBack->summary.trimmed().isEmpty()) meetingStore_.autoSaveMarkdown(*readBack, settings_);
    }

    // Counted down before the callback, so a listener that checks the count no longer finds this
    // window in it.
    --openSessionResults_;
    if (onSessionResultClosed) onSessionResultClosed();
    if (answer.outcome.action == MeetingResultAction::createEmail) {
        QPointer<RecordingController> self(this);
        co_await openSessionEmailDraft(answer, artifacts, readBack);
        // The controller may have been destroyed while the email draft was being opened.
        if (!self) co_return;
    }
    // Repeated because the status may have changed during the wait for the email draft.
    restoreReadyAfterSessionWindow();
    if (onRecordingComplete) onRecordingComplete();
    // Comes last, after the window is counted out and both callbacks have run. Nothing uses the
    // controller after this await, so no further check is needed.
    co_await drainPendingReloads();
}

}  // namespace mb
