/*
 * Runs the transcript of a stored recording through a chosen format again and stores the result if
 * it is acceptable. reprocess leads the way: it picks the source text and the engine, waits for a
 * local model, and hands a FormatRun to runFormat. The output is then checked against the
 * recording as stored at that moment, and only after that is it written through the library. A
 * refusal or failure before the write leaves as an exception, so the stored version stays
 * untouched. The run works on its own copies and shares only the library and what the provider
 * reaches.
 */
#include "history/ReprocessService.h"

#include "core/CloudAccelerator.h"
#include "history/Recording.h"
#include "history/RecordingLibrary.h"
#include "llm/LLMError.h"
#include "llm/ServedProviderTrace.h"
#include "notes/MeetingSummarizer.h"
#include "platform/async/CancellationToken.h"
#include "platform/log/Logger.h"
#include "sessions/SpeakerLabels.h"

#include <QCoreApplication>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ReprocessService", text); }

std::optional<QStringList> presentWhenFilled(const QStringList& list) {
    return list.isEmpty() ? std::nullopt : std::optional<QStringList>(list);
}

// Ends the model-use bracket once, whichever way the run leaves.
class ModelUse {
public:
    // end_ is copied first, so the bracket can close without the provider. If beginModelUse
    // throws, the object was never built and endModelUse is not called.
    explicit ModelUse(const ReprocessProvider& provider) : end_(provider.endModelUse) {
        if (provider.beginModelUse) provider.beginModelUse();
    }
    ~ModelUse() {
        if (end_) end_();
    }
    // A copy would call endModelUse a second time for one begin.
    ModelUse(const ModelUse&) = delete;
    ModelUse& operator=(const ModelUse&) = delete;

private:
    std::function<void()> end_;
};

// The provider label of the text's server: the accelerator's title, else its name; none
// for this computer.
std::optional<QString> servedTitle(const std::optional<ServedBy>& served) {
    if (!served || served->kind != ServedBy::Kind::provider) return std::nullopt;
    for (CloudAccelerator a : allCloudAccelerators())
        if (cloudAcceleratorProviderName(a) == served->name) return cloudAcceleratorProviderTitle(a);
    return served->name;
}

}  // namespace

// what_ is made by errorDescription(), which reads kind_ and reason_, so both must be declared
// before what_ in the class.
ReprocessError::ReprocessError(Kind kind, std::optional<QString> reason)
    : kind_(kind), reason_(std::move(reason)), what_(errorDescription().toStdString()) {}

QString ReprocessError::errorDescription() const {
    // Only this kind shows its reason. The others share the general text, and their reason stays
    // in reason_.
    if (kind_ == Kind::modelNotReady) return reason_.value_or(QString());
    return tr("The requested format could not be applied");
}

QString ReprocessService::notReadyText() { return tr("The language model is still loading — try again in a moment."); }

std::optional<QString> ReprocessService::notReadyMessage(const MeetingSummaryLLMReadiness& readiness) {
    switch (readiness.kind()) {
    case MeetingSummaryLLMReadiness::Case::loading:
    case MeetingSummaryLLMReadiness::Case::timedOut: return notReadyText();
    case MeetingSummaryLLMReadiness::Case::unavailable:
    case MeetingSummaryLLMReadiness::Case::failed: return readiness.text();
    case MeetingSummaryLLMReadiness::Case::ready:
    // Cancelled has no message here, just like ready, so a caller must test for it before it takes
    // none as a go-ahead.
    case MeetingSummaryLLMReadiness::Case::cancelled: return std::nullopt;
    }
    return std::nullopt;
}

// The parameters are taken by value because a coroutine keeps them in its frame. References could
// dangle while it waits.
QCoro::Task<void> ReprocessService::awaitLocalModelIfNeeded(
    Format kind, std::shared_ptr<LLMEngineProtocol> engine,
    std::function<QCoro::Task<MeetingSummaryLLMReadiness>(std::chrono::milliseconds)> ensureLocalModelReady) {
    // Verbatim needs no model and a remote engine has nothing to load here. A null engine does not
    // skip the wait, since only an engine known to be remote does.
    if (!ensureLocalModelReady || kind == Format::verbatim || (engine && engine->isRemote())) co_return;
    const MeetingSummaryLLMReadiness readiness = co_await ensureLocalModelReady(localModelWait);
    // Must come before the message test, which gives none for a cancelled wait and would let the
    // run go on.
    if (readiness.is(MeetingSummaryLLMReadiness::Case::cancelled)) throw CancellationError();
    if (auto message = notReadyMessage(readiness)) throw ReprocessError::modelNotReady(*message);
}

QString ReprocessService::sourceTranscript(const Recording& recording, Format format) {
    // Session notes profit from knowing who spoke, so they try three sources in turn: lines built
    // from the segments with the names as they are in the recording, then the stored attributed
    // transcript, then the raw one. An empty source falls through to the next. Other formats use
    // the raw transcript directly.
    if (format == Format::meeting) {
        if (recording.speakerSegments && !recording.speakerSegments->isEmpty()) {
            const QString lines = SpeakerSegment::attributedLines(
                *recording.speakerSegments, SpeakerLabels::sanitizedNameMapping(recording.speakerNameMapping));
            if (!lines.isEmpty()) return lines;
        }
        if (recording.speakerAttributedTranscript && !recording.speakerAttributedTranscript->isEmpty())
            return *recording.speakerAttributedTranscript;
    }
    return recording.rawTranscript;
}

std::optional<QString> ReprocessService::inputLanguage(const Recording& recording) {
    // An empty language and "auto" both mean that none is known, so the engine gets no language;
    // "de" is passed on as it is.
    if (recording.language.isEmpty() || recording.language == QLatin1String("auto")) return std::nullopt;
    return recording.language;
}

bool ReprocessService::wouldDropCompleteSummary(const FormattedOutput& output, const Recording& stored) {
    // Protects only a summary that is complete. With 0 stored dropped chunks, a run that drops 1
    // is refused; with 2 stored, even a run that drops 3 is accepted, as the stored one already
    // had gaps.
    return output.session.droppedChunks >= 1 && stored.appliedFormat == Format::meeting && stored.droppedChunks == 0 &&
           !stored.degradedToRaw && stored.hasDerivedContent();
}

ReprocessService::FormattedOutput ReprocessService::fallingBackIfEmpty(const QString& answer, const QString& fallback,
                                                                       Format kind) {
    FormattedOutput out;
    // An answer of nothing but white space counts as empty. Any other answer is kept untrimmed.
    if (answer.trimmed().isEmpty()) {
        Logger::model().error("Empty LLM output for {} — falling back to raw transcript", pub(formatRawValue(kind)));
        out.text = fallback;
        out.didFallBackToRaw = true;
        return out;
    }
    out.text = answer;
    return out;
}

ReprocessService::Summarize ReprocessService::liveSummarize() {
    // The lambda captures nothing on purpose of lifetime: captures would live in the closure
    // object, not in the coroutine frame, while the parameters are taken by value and last through
    // the wait.
    return [](SummarizerSettings s, QString transcript, std::optional<QString> notesLanguage,
              std::optional<QString> prompt, std::optional<QString> spoken) -> QCoro::Task<MeetingSummary> {
        // The local shared pointer keeps the summarizer alive until summarize has finished.
        auto summarizer = std::make_shared<MeetingSummarizer>(
            s.llmEngine, s.singleCallTokenLimit ? std::optional<qint64>(*s.singleCallTokenLimit) : std::nullopt,
            s.callTimeout, s.onDeviceSingleCallTimeout, s.extractCallTimeout);
        co_return co_await summarizer->summarize(std::move(transcript), std::move(notesLanguage), std::move(prompt),
                                                 std::move(spoken));
    };
}

QCoro::Task<ReprocessService::FormattedOutput> ReprocessService::runFormat(FormatRun run) {
    // The raw transcript is preferred as the fallback because run.text may be the version with
    // speaker names in front of the lines.
    const QString fallback = run.rawFallback.value_or(run.text);
    switch (run.kind) {
    case Format::verbatim: {
        FormattedOutput out;
        out.text = run.text;
        co_return out;
    }
    case Format::clean: {
        QString answer;
        try {
            const QString prompt = run.prompt.value_or(QString());
            // Named locals rather than temporaries: they stay in the coroutine frame until the
            // engine has answered.
            const QList<StyleExample> noExamples;
            const CancellationToken noCancel;
            answer = co_await run.engine->process(run.text, LLMMode::cleanup, prompt, std::nullopt, noExamples,
                                                  run.dictionaryTerms, noCancel, run.spokenLanguage);
        } catch (const LLMError& e) {
            // The exception carries the usable text, with some sentences left raw. It is marked
            // partial and not as a fallback, so reprocess may store it over an earlier result.
            if (e.kind() == LLMError::Kind::fidelityPartial) {
                Logger::model().error(
                    "Clean Up partly rejected by fidelity guard on reprocess — some sentences kept raw (#654)");
                FormattedOutput out;
                out.text = e.text();
                out.degradationReason = e.fidelityNotice();
                out.isPartial = true;
                co_return out;
            }
            // Here nothing of the answer is used. The notice travels on as the reason, either into
            // the stored recording or into the keptPreviousVersion error.
            if (e.kind() == LLMError::Kind::fidelityRejected) {
                Logger::model().error(
                    "Clean Up rejected by fidelity guard on reprocess — falling back to raw transcript (#577)");
                FormattedOutput out;
                out.text = fallback;
                out.didFallBackToRaw = true;
                out.degradationReason = e.fidelityNotice();
                co_return out;
            }
            // All other model errors end the run, and nothing is written.
            throw;
        }
        co_return fallingBackIfEmpty(answer, fallback, Format::clean);
    }
    case Format::translate: {
        const QString prompt = run.prompt.value_or(QString());
        const QList<StyleExample> noExamples;
        const CancellationToken noCancel;
        // Unlike Clean Up, this passes a target language and catches no fidelity errors, so every
        // LLMError reaches the caller.
        const QString answer = co_await run.engine->process(run.text, LLMMode::cleanup, prompt, run.targetLanguage,
                                                            noExamples, run.dictionaryTerms, noCancel,
                                                            run.spokenLanguage);
        co_return fallingBackIfEmpty(answer, fallback, Format::translate);
    }
    case Format::meeting: {
        SummarizerSettings settings;
        settings.llmEngine = run.engine;
        settings.singleCallTokenLimit = run.singleCallTokenLimit;
        const Summarize summarize = run.summarize ? run.summarize : liveSummarize();
        const MeetingSummary summary =
            co_await summarize(settings, run.text, run.notesLanguage, run.prompt, run.spokenLanguage);
        FormattedOutput out;
        // A summary text, a note or an action item makes the result count. Key terms alone do not,
        // and such a result falls back to raw.
        if (!summary.summary.isEmpty() || !summary.notes.isEmpty() || !summary.actionItems.isEmpty()) {
            out.text = summary.summary;
            out.degradationReason = summary.failureReason;
            out.session.notes = summary.notes;
            out.session.actionItems = summary.actionItems;
            out.session.keyTerms = summary.keyTerms.value_or(QStringList());
            out.session.droppedChunks = summary.droppedChunks;
            out.session.degradedReduce = summary.degradedReduce;
            out.session.reduceGapCause = summary.reduceGapCause;
            co_return out;
        }
        Logger::model().error("Meeting summary empty in formattedOutput — falling back to raw transcript");
        out.text = fallback;
        out.didFallBackToRaw = true;
        // The loss counters are kept on a fallback too, so a session and its degradation signal
        // still show them, while the lists stay empty.
        out.session.droppedChunks = summary.droppedChunks;
        out.session.degradedReduce = summary.degradedReduce;
        co_return out;
    }
    }
    // Reached only for a value outside the enumeration.
    co_return FormattedOutput{};
}

QCoro::Task<Recording> ReprocessService::reprocess(Recording recording, OutputFormat format) const {
    // A copy of what the run needs: the service value may go while the run waits.
    const ReprocessProvider provider = this->provider;
    // A plain pointer that is used again after the waits, so the library must outlive the run.
    RecordingLibrary* const library = this->library;
    const Summarize summarize = this->summarize;

    const Format kind = format.engine;
    const std::optional<QString> pinnedNotesLanguage = format.sessionNotesLanguage();
    const QString source = sourceTranscript(recording, kind);

    // Opened before the engine is fetched and held until the coroutine ends, so the waits, the
    // model call and the write-back all lie inside the bracket. An exception closes it as well.
    const ModelUse use(provider);
    // With routing, session notes have their own job and all other formats, verbatim included, ask
    // for the dictation job. Without it one engine serves all.
    std::shared_ptr<LLMEngineProtocol> engine =
        provider.getEngineForJob ? provider.getEngineForJob(kind == Format::meeting ? LLMJob::sessionNotes
                                                                                    : LLMJob::dictation)
                                 : provider.getLLMEngine();
    co_await awaitLocalModelIfNeeded(kind, engine, provider.ensureLocalModelReady);

    // A run without any engine can still be Raw; every other kind finds none loaded.
    std::optional<ServedProviderTrace> trace;
    if (engine) trace.emplace(std::move(engine));
    else if (kind != Format::verbatim) throw LLMError::notLoaded();
    const std::optional<int> tokenLimit =
        provider.getSingleCallTokenLimit ? provider.getSingleCallTokenLimit() : std::nullopt;
    QList<DictionaryTerm> terms;
    if (provider.getDictionaryTerms)
        for (const auto& [original, replacement] : provider.getDictionaryTerms())
            terms.append(DictionaryTerm{original, replacement});

    FormatRun run;
    run.text = source;
    run.kind = kind;
    // An empty prompt stays absent, so runFormat and the summarizer can tell it from a given one.
    if (!format.prompt.isEmpty()) run.prompt = format.prompt;
    // The engine was moved into the trace above, so the run must take it from there for the trace
    // to know who answered.
    run.engine = trace ? trace->engine() : nullptr;
    run.targetLanguage = format.translationTarget(recording.language);
    run.notesLanguage = pinnedNotesLanguage;
    // The spoken language rides with this run only: the engine prefers it over the setting.
    run.spokenLanguage = inputLanguage(recording);
    run.rawFallback = recording.rawTranscript;
    run.singleCallTokenLimit = tokenLimit;
    run.dictionaryTerms = terms;
    run.summarize = summarize;
    const FormattedOutput output = co_await runFormat(std::move(run));

    // The checks and the write-back go against the recording as stored now: another run may
    // have stored a result meanwhile, or the recording may be gone.
    const std::optional<Recording> stored = library ? library->storedRecording(recording.id) : std::optional(recording);
    // With a library, none means that neither store holds the id any more. Without one, the
    // recording passed in serves as the stored one.
    if (!stored) {
        Logger::settings().error("Reprocess finished for a recording that is no longer stored — nothing written");
        throw RecordingNoLongerStoredError();
    }
    // Raw text must not replace a result that exists. If the recording has no derived content, the
    // fallback is accepted and stored with degradedToRaw set.
    if (output.didFallBackToRaw && stored->hasDerivedContent()) {
        Logger::model().error("Reprocess fell back to raw — kept the stored version (#643)");
        throw ReprocessError::keptPreviousVersion(output.degradationReason);
    }
    if (wouldDropCompleteSummary(output, *stored)) {
        Logger::model().error("Reprocess dropped {} parts — kept the complete summary (#755)",
                              pub(output.session.droppedChunks));
        throw ReprocessError::keptPreviousVersion(output.degradationReason);
    }

    std::optional<QString> provided;
    std::optional<QString> attempted;
    // Verbatim calls no model, so it names no provider even when an engine was there.
    if (kind != Format::verbatim && trace) {
        std::optional<ServedBy> served;
        // After a fallback no server made the text, so provided stays none. The attempt is still
        // worked out below, with served empty.
        if (!output.didFallBackToRaw) {
            served = trace->reported();
            if (!served) served = trace->itself();
            provided = servedTitle(served);
        }
        attempted = ServedProviderTrace::acceleratorName(trace->firstAttempt(), served);
    }

    std::optional<SessionMetadataUpdate> metadataUpdate;
    if (stored->source == Recording::Source::meeting) {
        SessionMetadata m;
        m.formatID = format.id;
        if (kind == Format::meeting) {
            const QString spoken = stored->detectedLanguage.value_or(stored->language);
            // With detected "de", no pinned language gives "de" and a pinned "en" gives "en".
            // After a fallback it is "de" in both cases, because the stored text is then the
            // transcript.
            m.notesLanguage = output.didFallBackToRaw ? spoken : pinnedNotesLanguage.value_or(spoken);
        }
        m.cloudTextProvider = provided;
        m.cloudTextAttemptedProvider = attempted;
        // m starts blank and this run identifies no speakers, so the outcome code has to be
        // carried over or it would be lost.
        if (stored->sessionMetadata) m.diarizationOutcomeCode = stored->sessionMetadata->diarizationOutcomeCode;
        metadataUpdate = SessionMetadataUpdate::replace(m);
    }

    // Starts from the stored recording, not from the argument, so changes made to other fields
    // during the run are kept.
    Recording updated = *stored;
    updated.appliedFormat = kind;
    updated.formattedOutput = output.text;
    updated.degradedToRaw = output.didFallBackToRaw;
    updated.partialCleanup = stored->source == Recording::Source::meeting ? false : output.isPartial;
    updated.failureReason = output.degradationReason;
    updated.formatID = format.id;
    updated.sessionMetadata =
        metadataUpdate ? SessionMetadataUpdate::apply(metadataUpdate, stored->sessionMetadata) : std::nullopt;
    updated.cloudTextAttemptedProvider = attempted;
    updated.cloudTextProvider = provided;
    if (kind == Format::meeting) {
        updated.notes = presentWhenFilled(output.session.notes);
        updated.actionItems = presentWhenFilled(output.session.actionItems);
        updated.keyTerms = presentWhenFilled(output.session.keyTerms);
        updated.droppedChunks = output.session.droppedChunks;
        updated.degradedReduce = output.session.degradedReduce;
        updated.reduceGapCause = output.session.reduceGapCause;
    } else {
        // Clears what an earlier notes run left, matching what the rebuilt functions store.
        updated.notes.reset();
        updated.actionItems.reset();
        updated.keyTerms.reset();
        updated.droppedChunks = 0;
        updated.degradedReduce = false;
        updated.reduceGapCause.reset();
    }

    // Nothing suspends between the stored lookup and this write, so on the main thread no other
    // run can get in between. Without a library the caller just receives the result.
    if (library) {
        RecordingLibrary::FormattedOutputUpdate write;
        write.id = updated.id;
        write.kind = kind;
        write.formatID = format.id;
        // The whole output goes along with the optional lists because rebuiltMeeting reads the
        // lists from output.session and rebuiltEntry reads the optionals.
        write.output = output;
        write.notes = updated.notes;
        write.actionItems = updated.actionItems;
        write.keyTerms = updated.keyTerms;
        write.cloudTextProvider = provided;
        write.cloudTextAttemptedProvider = attempted;
        write.sessionMetadataUpdate = metadataUpdate;
        library->updateFormattedOutput(write);
    }
    co_return updated;
}

}  // namespace mb
