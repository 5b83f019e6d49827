#include "dictation/RecordingController.h"

#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "core/CloudAccelerator.h"
#include "formats/FormatLibrary.h"
#include "notes/MeetingStore.h"
#include "platform/language/LanguageNames.h"
#include "platform/log/Logger.h"
#include "preview/ProcessingActivityHost.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/LanguageMismatchDetector.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <limits>

namespace mb {

namespace {

QString survivedDeletionMessage() {
    return QCoreApplication::translate("RecordingController",
                                       "Saved to History, but the recording file could not be deleted — discard it "
                                       "from the menu.");
}

// The provider title of notes a command-line engine served; none for this computer.
std::optional<QString> cloudTextProvider(const std::optional<ServedBy>& servedBy) {
    if (!servedBy || servedBy->kind != ServedBy::Kind::provider) return std::nullopt;
    if (const auto accelerator = cloudAcceleratorFromProviderName(servedBy->name))
        return cloudAcceleratorProviderTitle(*accelerator);
    return servedBy->name;
}

}  // namespace

QCoro::Task<bool> RecordingController::recoverSpill(MeetingAudioBuffer::OrphanedSpill spill) {
    SpillRecoveryModel& model = spills_.recovery();
    if (model.hasInFlight() || !status_.status().is(AppStatus::Case::ready)) {
        Logger::audio().info("🎙 recovery: transcribe skipped — pipeline busy");
        co_return false;
    }
    // Filed once already in this run, its audio still on disk: a second filing would store
    // the same session twice.
    if (filedSpills_.contains(spill.audioURL) && QFileInfo::exists(spill.audioURL)) {
        Logger::audio().error("🎙 recovery: spill already filed — only Discard is left for it");
        model.setLastFailureMessage(survivedDeletionMessage());
        status_.showToast(survivedDeletionMessage());
        co_return false;
    }

    model.setInFlight(spill);
    model.setLastFailureMessage(std::nullopt);
    status_.setStatus(AppStatus::processing());

    const qint64 rate = SpillRecoveryModel::sampleRate(spill);
    const QString language =
        spill.metadata && spill.metadata->language ? *spill.metadata->language : settings_.inputLanguage();

    auto buffer = std::make_shared<MeetingAudioBuffer>(MeetingAudioBuffer::Recovering{spill.audioURL});
    const qint64 byteCount = buffer->totalBytesWritten();
    if (byteCount < 2) {
        failSpillRecovery(tr("The unfinished recording holds no audio."));
        endSpillRecovery();
        co_return false;
    }

    QPointer<RecordingController> self(this);
    // The menu shows what the recovery is doing, as for a session's stop, and not only
    // "Processing audio..." for as long as the notes take; the shown activity ends with it.
    auto shownActivity = std::make_shared<QUuid>(beginStopActivity(ProcessingActivity::Phase::transcribing(), std::nullopt));
    const auto endShownActivity = [self, shownActivity] {
        if (self && !shownActivity->isNull()) self->status_.endProcessingActivity(*shownActivity, self->wallClock());
        *shownActivity = QUuid();
    };
    const auto endActivity = qScopeGuard(endShownActivity);
    if (engineProvider_.prepareForMode) co_await engineProvider_.prepareForMode(RecordingMode::meeting);
    if (!self) co_return false;

    std::shared_ptr<TranscriptionEngineProtocol> engine =
        engineProvider_.getTranscriptionEngine ? engineProvider_.getTranscriptionEngine() : nullptr;
    if (engine && !engine->supportsLanguage(language)) {
        Logger::transcription().error("🎙 recovery: loaded engine cannot transcribe {} — spill kept", pub(language));
        failSpillRecovery(unsupportedLanguageMessage(language));
        endSpillRecovery();
        co_return false;
    }

    const qint64 samples = byteCount / 2;
    std::shared_ptr<ChunkedTranscriptionScheduler> scheduler = makeSessionScheduler(engine, language);
    QString transcript;
    std::exception_ptr failure;
    try {
        if (!engine) throw std::runtime_error("no speech engine is loaded");
        std::vector<qint64> cuts = recoveryBoundaries(samples, rate, recoveryChunkSeconds);
        co_await scheduler->addBoundaries(std::move(cuts), true);
        transcript = co_await scheduler->finish(*buffer, samples);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    const qint64 dropped = scheduler->droppedSegmentCount();
    if (failure) {
        Logger::transcription().error("🎙 recovery: transcription failed: {}", pubRedacted(errorText(failure)));
        failSpillRecovery(tr("Could not transcribe the unfinished recording — it is still saved."));
        endSpillRecovery();
        co_return false;
    }
    if (transcript.trimmed().isEmpty()) {
        failSpillRecovery(tr("No speech found in the unfinished recording."));
        endSpillRecovery();
        co_return false;
    }

    const OutputFormat format =
        formatForRecoveredSpill(spill.metadata ? spill.metadata->formatID : std::nullopt, formatLibrary_.formats())
            .value_or(fallbackSessionFormat());
    MeetingSummary notes = MeetingSummary::rawTranscriptFallback(transcript, std::nullopt);
    SessionMetadata metadata;
    metadata.formatID = format.id;
    if (spill.metadata) metadata.startedAt = spill.metadata->startedAt;

    // The notes can be cancelled from the menu: the recording is then filed with its
    // transcript, as when the wait for the notes model is cancelled.
    ProcessingActivityHost host;
    const CancellationToken notesCancellation;
    connect(&host, &ProcessingActivityHost::cancelRequestsChanged, &host, [notesCancellation, endShownActivity] {
        Logger::audio().info("🎙 recovery: notes cancelled — filing the transcript");
        notesCancellation.cancel();
        endShownActivity();
    });
    const NotesActivity activity = beginNotesActivity(double(samples) / double(rate), &host);
    *shownActivity = activity.id;
    // Awaited as a statement of its own: GCC 12 mishandles a co_await inside a conditional.
    Readiness readiness = Readiness::unavailable(QString());
    if (engineProvider_.ensureMeetingSummaryReady)
        readiness = co_await engineProvider_.ensureMeetingSummaryReady(summaryReadinessTimeout, notesCancellation);
    if (!self) co_return false;
    if (notesCancellation.isCancelled()) readiness = Readiness::cancelled();
    if (readiness.is(Readiness::Case::ready)) {
        notes = co_await runSessionSummary(transcript, transcript, format, format.sessionNotesLanguage(), language,
                                           activity.linkSwitched, activity.extractProgress, notesCancellation);
        if (!self) co_return false;
        metadata.notesLanguage = notes.notesLanguage;
        metadata.cloudTextAttemptedProvider = notes.cloudTextAttemptedProvider;
        metadata.cloudTextProvider = cloudTextProvider(notes.servedBy);
    } else if (!readiness.is(Readiness::Case::cancelled)) {
        Logger::model().error("🎙 recovery: summary LLM not ready — saving raw transcript");
        const QString text = localModelNotReadyMessage(readiness);
        status_.showToast(text);
        notes.failureReason = text;
    }

    const std::optional<QString> expected = language;
    notes = LanguageMismatchDetector::checkSession(std::move(notes), transcript, expected);
    if (notes.detectedLanguage && notes.expectedLanguage && notes.failureReason) {
        Logger::transcription().error("🎙 recovery: language mismatch — detected {} vs configured {}",
                                      pub(*notes.detectedLanguage), pub(*notes.expectedLanguage));
        status_.showToast(*notes.failureReason);
    }

    Meeting record;
    record.id = QUuid::createUuid();
    record.timestamp = wallClock();
    record.durationSeconds = double(samples) / double(rate);
    record.language = language;
    record.fullTranscript = transcript;
    record.summary = notes.summary;
    record.notes = notes.notes;
    record.actionItems = notes.actionItems;
    record.keyTerms = notes.keyTerms;
    record.format = format.engine;
    record.droppedChunks = notes.droppedChunks;
    record.degradedReduce = notes.degradedReduce;
    record.degradedToRaw = notes.degradedToRaw;
    record.failureReason = notes.failureReason;
    record.detectedLanguage = notes.detectedLanguage;
    record.expectedLanguage = notes.expectedLanguage;
    record.audioSegmentsDropped = int(dropped);
    record.sessionMetadata = metadata;
    const QFuture<bool> adding = meetingStore_.addMeeting(record, true);
    const bool stored = co_await qCoro(adding).waitForFinished();
    if (!self) co_return false;
    if (!stored) {
        failSpillRecovery(tr("Session notes could not be saved"));
        endSpillRecovery();
        co_return false;
    }

    if (deleteRecoveredSpill) deleteRecoveredSpill(*buffer);
    if (QFileInfo::exists(spill.audioURL)) {
        filedSpills_.insert(spill.audioURL);
        model.setLastFailureMessage(survivedDeletionMessage());
        status_.showToast(survivedDeletionMessage());
        Logger::audio().error("🎙 recovery: spill filed but audio file survived deletion — entry kept");
    } else {
        QList<MeetingAudioBuffer::OrphanedSpill> kept = model.spills();
        kept.removeIf([&](const MeetingAudioBuffer::OrphanedSpill& s) { return s.audioURL == spill.audioURL; });
        model.setSpills(std::move(kept));
        status_.showToast(tr("Recovered recording saved to History."));
        Logger::audio().info("🎙 recovery: spill transcribed and filed (dropped={})", dropped);
    }
    endSpillRecovery();
    co_return true;
}

bool RecordingController::failSpillRecovery(const QString& text) {
    spills_.recovery().setLastFailureMessage(text);
    status_.showToast(text);
    Logger::audio().error("🎙 recovery: failed — spill kept");
    return false;
}

void RecordingController::endSpillRecovery() {
    spills_.recovery().setInFlight(std::nullopt);
    if (status_.status().is(AppStatus::Case::processing)) status_.setStatus(AppStatus::ready());
}

std::optional<OutputFormat> RecordingController::formatForRecoveredSpill(const std::optional<QString>& id,
                                                                         const QList<OutputFormat>& formats) {
    if (!id || id->isEmpty()) return std::nullopt;
    const QString current = OutputFormat::remapLegacyID(*id);
    for (const OutputFormat& f : formats)
        if (f.id == current) return f;
    if (current == QLatin1String("meeting"))
        for (const OutputFormat& f : formats)
            if (f.engine == Format::meeting) return f;
    return std::nullopt;
}

OutputFormat RecordingController::fallbackSessionFormat() const {
    for (const OutputFormat& f : formatLibrary_.formats())
        if (f.id == QLatin1String("meeting")) return f;
    for (const OutputFormat& f : OutputFormat::builtIns())
        if (f.engine == Format::meeting) return f;
    return formatLibrary_.activeFormat();
}

std::vector<qint64> RecordingController::recoveryBoundaries(qint64 totalSamples, qint64 sampleRate,
                                                            double chunkSeconds) {
    std::vector<qint64> offsets;
    if (totalSamples <= 0 || sampleRate <= 0 || !(chunkSeconds > 0)) return offsets;
    const double product = chunkSeconds * double(sampleRate);
    // A step that does not fit a whole number gives no cuts rather than an overflow.
    if (!std::isfinite(product) || product >= double(std::numeric_limits<qint64>::max())) return offsets;
    const qint64 step = qint64(product);
    if (step <= 0) return offsets;
    for (qint64 offset = step; offset < totalSamples; offset += step) {
        offsets.push_back(offset);
        if (offset > std::numeric_limits<qint64>::max() - step) break;
    }
    return offsets;
}

QString RecordingController::unsupportedLanguageMessage(const QString& code) {
    const QString name = LanguageNames::displayName(code).value_or(code);
    return tr("This recording is in %1, which the loaded speech model cannot transcribe. Set Speech to this "
              "language and transcribe it again — the recording stays saved.")
        .arg(name);
}

}  // namespace mb
