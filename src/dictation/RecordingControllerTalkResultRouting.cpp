/*
 * Carries a finished Talk transcription to its destination, either a preview panel or direct
 * insertion, and records at most one history entry for it. routeTalkResult picks the branch: the
 * panel converts on demand through convertPreviewText, while the direct way lets quickCopyResult
 * decide between the processed and the raw text. TalkPassFacts travel beside the text, so
 * makeEntry can name the provider, the first attempt and any degradation that belong to what was
 * delivered. A failed pipeline enters through handlePipelineFailure, which still delivers raw text
 * when some was recognized. The controller may be destroyed during an await, so coroutines hold a
 * QPointer and test it before using members again.
 */
#include "dictation/RecordingController.h"

#include "formats/FormatLibrary.h"
#include "cleanup/CustomDictionary.h"
#include "history/FormatConversionError.h"
#include "history/ReprocessService.h"
#include "llm/LLMJobRouter.h"
#include "llm/ServedProviderTrace.h"
#include "llm/LLMError.h"
#include "platform/log/Logger.h"
#include "preview/ResultPreviewController.h"
#include "settings/AppSettings.h"
#include "core/CloudAccelerator.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace mb {

namespace {

const Logger& log() { return Logger::transcription(); }

QString formatCaseName(Format f) { return formatRawValue(f); }

// The display label of who produced the text; none for this computer.
std::optional<QString> providerLabel(const std::optional<ServedBy>& server) {
    if (!server || server->kind != ServedBy::Kind::provider) return std::nullopt;
    // A name that matches a known accelerator is shown by its title; an unmatched name is shown as
    // it stands.
    if (const auto accelerator = cloudAcceleratorFromProviderName(server->name))
        return cloudAcceleratorProviderTitle(*accelerator);
    return server->name;
}

// The accelerator that was tried, when it is not the one that served.
std::optional<QString> attemptedAcceleratorName(const std::optional<QString>& attempt,
                                                const std::optional<ServedBy>& server) {
    if (!attempt) return std::nullopt;
    // Compares the raw names, so it has to come before the mapping to display names below. An
    // attempt of "OpenAI" served by the provider "OpenAI" gives nothing; the same attempt with no
    // server, or with another one, gives the codex display name.
    if (server && server->kind == ServedBy::Kind::provider && server->name == *attempt) return std::nullopt;
    if (*attempt == QLatin1String("OpenAI")) return cloudAcceleratorDisplayName(CloudAccelerator::codex);
    if (*attempt == QLatin1String("Anthropic")) return cloudAcceleratorDisplayName(CloudAccelerator::claudeCode);
    return attempt;
}

// The facts a conversion leaves behind; the first attempted provider stays.
TalkPassFacts keepingAttempt(TalkPassFacts facts, const TalkPassFacts& before) {
    // The older attempt wins: if the dictation first tried X and a later conversion tried Y, the
    // entry still names X. The attempt in facts survives only when the earlier facts have none.
    if (before.attempt) facts.attempt = before.attempt;
    return facts;
}

// What every entry of a dictation carries: a new id, the texts, the time, the speech
// language and the text mode of the settings.
TranscriptionHistory::Entry newEntry(const AppSettings& settings, const QDateTime& now, const QString& text,
                                     const QString& rawText) {
    TranscriptionHistory::Entry e;
    e.id = QUuid::createUuid();
    e.text = text;
    e.rawText = rawText;
    e.timestamp = now;
    e.language = settings.inputLanguage();
    // Follows the setting at the time of the entry, not whether the language model really ran;
    // degradedToRaw tells that part.
    e.mode = settings.llmMode() == LLMMode::raw ? QStringLiteral("raw") : QStringLiteral("cleanup");
    return e;
}

// Shared between the panel's conversion callback, which writes the facts of the latest successful
// conversion, and routeTalkResult, which reads them once the panel has closed.
struct FactsBox {
    TalkPassFacts facts;
};

}  // namespace

// Gives no value instead of an empty string, so callers can test for presence. A cap of 5 together
// with a timeout gives "Recording stopped at the time limit (5 min) · Final transcription timed
// out — the end may be missing".
std::optional<QString> RecordingController::stopNotice(std::optional<int> capMinutes, bool finalPassTimedOut) {
    QStringList parts;
    if (capMinutes) parts << tr("Recording stopped at the time limit (%1 min)").arg(*capMinutes);
    if (finalPassTimedOut) parts << tr("Final transcription timed out — the end may be missing");
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

// Keeps the order of the arguments and adds the separator only when both are present; the result
// is empty only when both are.
std::optional<QString> RecordingController::combinedNotices(const std::optional<QString>& a,
                                                            const std::optional<QString>& b) {
    if (a && b) return *a + QStringLiteral(" · ") + *b;
    return a ? a : b;
}

// Recovers a format ID from an engine alone, which is what the preview outcome offers. The last
// converted format is used only if its engine equals the applied one. If that format translates
// and the applied engine is clean, the built-in ID of clean is returned.
QString RecordingController::historyFormatID(Format applied) const {
    const QString convertID = settings_.lastConvertFormatID();
    for (const OutputFormat& f : formatLibrary_.formats())
        if (f.id == convertID) return f.engine == applied ? convertID : builtInFormatID(applied);
    // Reached when the last converted ID matches no format in the library.
    return builtInFormatID(applied);
}

// The causes are ranked: a model still loading comes first, then one not loaded, then the message
// for the kind. A failed translation during loading therefore reports the loading, not the
// translation. Verbatim has nothing to degrade and gives no banner.
std::optional<ActionBanner> RecordingController::degradationNotice(Format kind, std::exception_ptr error,
                                                                   bool llmLoading) {
    if (kind == Format::verbatim) return std::nullopt;
    QString message;
    bool notLoaded = false;
    // Rethrowing is how the type inside an exception_ptr is found. A null pointer must not be
    // rethrown, hence the test; it leaves notLoaded false, as does an error of another type.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LLMError& e) {
        notLoaded = e.kind() == LLMError::Kind::notLoaded;
    } catch (...) {
    }
    if (llmLoading)
        message = tr("Language model is still loading — raw text was used");
    else if (notLoaded)
        message = tr("Language model not loaded — output stays unprocessed");
    else if (kind == Format::translate)
        message = tr("Translation failed — raw text used, not translated");
    else
        message = tr("Formatting failed — raw text was used");
    return ActionBanner{ActionBanner::Kind::llmUnavailable(), message};
}

// Returns the same message the banner shows, so the reason stored in the history agrees with it.
// When there is nothing to report, the current banner stays as it is.
std::optional<QString> RecordingController::recordDegradation(Format kind, std::exception_ptr error) {
    const auto banner = degradationNotice(kind, std::move(error), status_.llmLoading());
    if (!banner) return std::nullopt;
    status_.setActionBanner(*banner);
    return banner->message;
}

TranscriptionHistory::Entry RecordingController::makeEntry(const QString& text, const QString& rawText, Format applied,
                                                          const QString& formatID, const TalkPassFacts& facts,
                                                          const std::optional<QString>& note,
                                                          const std::optional<QString>& endNotice,
                                                          const std::optional<DictationMismatch>& mismatch) const {
    TranscriptionHistory::Entry e = newEntry(settings_, wallClock(), text, rawText);
    e.appliedFormat = applied;
    e.formatID = formatID;
    e.degradedToRaw = facts.degradationReason.has_value();
    // The note about the text comes first, the notice about how the recording ended second.
    e.failureReason = combinedNotices(note, endNotice);
    // True only when the note is the partial notice itself. If noteOf chose a different message,
    // such as a degradation reason, the entry does not count as a partial cleanup.
    e.partialCleanup = note && facts.partialNotice && *note == *facts.partialNotice;
    if (mismatch) {
        e.detectedLanguage = mismatch->detected;
        e.expectedLanguage = mismatch->expected;
    }
    // A degraded result was not the provider's work.
    const std::optional<ServedBy> server = facts.degradationReason ? std::nullopt : facts.server;
    e.cloudTextProvider = providerLabel(server);
    // Because server is empty for a degraded result, the provider that was tried is still recorded
    // here even when facts.server carries the same name.
    e.cloudTextAttemptedProvider = attemptedAcceleratorName(facts.attempt, server);
    return e;
}

namespace {

// Picks one note by rank: degradation, then partial cleanup, then routing. The partial notice
// counts only for clean, so a translation holding both a partial and a routing notice gets the
// routing one.
std::optional<QString> noteOf(const TalkPassFacts& facts, Format applied) {
    if (facts.degradationReason) return facts.degradationReason;
    if (applied == Format::clean && facts.partialNotice) return facts.partialNotice;
    return facts.routingNotice;
}

}  // namespace

// The arguments are taken by value because the coroutine needs them after its awaits, which can
// last as long as the panel stays open.
QCoro::Task<void> RecordingController::routeTalkResult(QString text, QString rawText, bool llmApplied,
                                                       std::optional<DictationMismatch> mismatch,
                                                       std::optional<OutputFormat> givenFormat,
                                                       std::optional<QString> endNotice, TalkPassFacts facts) {
    QPointer<RecordingController> self(this);
    status_.setLastTranscription(text);
    const OutputFormat format = givenFormat ? *givenFormat : resolveDictationFormat();

    if (settings_.showResultPreview()) {
        // Raised before the dictation settles, so there is no moment at which neither the
        // dictation nor its panel is counted. It is lowered after the history entry has been
        // added.
        ++openTalkPreviews_;
        settleTalkDictation();  // the open panel is counted by openTalkPreviews from here on
        // startRecording accepts only the ready status, so this lets a new dictation begin while
        // the panel is still open.
        status_.setStatus(AppStatus::ready());

        // Output the language model already produced for the active format, kept with that
        // format's ID so the panel can show it without a second run. A meeting format, a format
        // other than the active one or blank text leaves it empty.
        std::optional<std::pair<QString, QString>> prefetched;
        if (llmApplied && settings_.activeFormatEngine() != Format::meeting && settings_.activeFormatID() == format.id &&
            !text.trimmed().isEmpty())
            prefetched = std::make_pair(settings_.activeFormatID(), text);
        const QString label = previewContextLabel(facts.server);
        auto box = std::make_shared<FactsBox>(FactsBox{facts});
        // A fixed copy next to the changing box: when the user returns to the prefetched format,
        // its own facts are restored instead of those of the conversion made in between.
        const TalkPassFacts passFacts = facts;
        resultPreview_->languageMismatch = mismatch;

        ResultPreviewController::Reprocess reprocess = [self, box, prefetched, passFacts, rawText](
                                                           OutputFormat f, std::optional<QString> target,
                                                           std::optional<QString> edited) {
            // The inner lambda captures nothing and takes everything as parameters, because a
            // coroutine copies its parameters into its frame, while captures live in the closure
            // and would dangle if that were destroyed during an await.
            return [](QPointer<RecordingController> self, std::shared_ptr<FactsBox> box,
                      std::optional<std::pair<QString, QString>> prefetched, TalkPassFacts passFacts, QString rawText,
                      OutputFormat f, std::optional<QString> target,
                      std::optional<QString> edited) -> QCoro::Task<QString> {
                if (!self) throw FormatConversionError::failed();
                // An edit or a chosen target language makes the stored output unusable. With
                // "clean" prefetched, asking for "clean" on untouched text returns at once; the
                // same request after an edit runs a conversion.
                if (!edited && !target && prefetched && prefetched->first == f.id) {
                    box->facts = keepingAttempt(passFacts, box->facts);
                    co_return QString(prefetched->second);
                }
                // The user's edits are what they want converted; untouched, the dictation itself.
                ConvertedText converted = co_await self->convertPreviewText(edited.value_or(rawText), f, target);
                // Written only after the conversion has succeeded. One that throws leaves the box
                // with the facts of the previous result.
                box->facts = keepingAttempt(converted.facts, box->facts);
                co_return converted.text;
            }(self, box, prefetched, passFacts, rawText, std::move(f), std::move(target), std::move(edited));
        };
        const ResultPreviewController::Outcome outcome =
            co_await resultPreview_->showPreview(rawText, label, rawText, std::move(reprocess));
        if (!self) co_return;
        // The mismatch belongs to this dictation only and must not show up in a later preview.
        resultPreview_->languageMismatch.reset();

        std::optional<std::pair<QString, Format>> recorded;
        switch (outcome.action) {
        case ResultAction::paste:
            // Keys go to the window with the keyboard: without the one dictated into, the
            // text waits on the clipboard.
            if (outcome.pasteTargetReady)
                injectText(outcome.text, false);
            else
                copyForManualPaste(outcome.text);
            recorded = std::make_pair(outcome.text, outcome.format);
            break;
        case ResultAction::copy: recorded = std::make_pair(outcome.text, outcome.format); break;
        // Cancelling does not lose the dictation: the panel's text is recorded with its format,
        // or, if that is blank, the raw transcription as verbatim. When both are blank no entry is
        // made.
        case ResultAction::cancel:
            if (!outcome.text.trimmed().isEmpty())
                recorded = std::make_pair(outcome.text, outcome.format);
            else if (!rawText.trimmed().isEmpty())
                recorded = std::make_pair(rawText, Format::verbatim);
            break;
        }
        if (recorded) {
            const Format applied = recorded->second;
            const TalkPassFacts& chosen = box->facts;
            history_.add(makeEntry(recorded->first, rawText, applied, historyFormatID(applied), chosen,
                                   noteOf(chosen, applied), endNotice, mismatch));
        }
        // Lowered before the callback, so a handler that looks at the count no longer finds this
        // panel in it.
        --openTalkPreviews_;
        if (onTalkPreviewClosed) onTalkPreviewClosed();
    } else {
        const QuickCopy delivered = co_await quickCopyResult(format, text, rawText, llmApplied, facts);
        if (!self) co_return;
        // Replaces the value set at the top, since the delivered text can differ from it, for
        // example the raw text for a verbatim format.
        status_.setLastTranscription(delivered.text);
        injectText(delivered.text, true);
        // Stores the ID of the requested format beside the engine that was really applied, so
        // after a fallback the entry shows both the wish and the outcome.
        history_.add(makeEntry(delivered.text, rawText, delivered.applied, format.id, delivered.facts,
                               noteOf(delivered.facts, delivered.applied), endNotice, mismatch));
        // The stop settles the dictation once this returns.
    }

    // A recording begun while the panel was open owns the status by now and must not be set back
    // to ready.
    if (!status_.status().is(AppStatus::Case::recording)) status_.setStatus(AppStatus::ready());
    if (onRecordingComplete) onRecordingComplete();
    co_await drainPendingReloads();
}

// Starts no language model run of its own. It either passes on the output it was given or falls
// back to verbatim and records why.
QCoro::Task<RecordingController::QuickCopy> RecordingController::quickCopyResult(OutputFormat format, QString text,
                                                                                 QString rawText, bool llmApplied,
                                                                                 TalkPassFacts facts) {
    // Changes the local facts by reference, so it has to run before the QuickCopy that takes them
    // is built.
    const auto degrade = [&](Format kind, std::exception_ptr error) {
        if (auto reason = recordDegradation(kind, std::move(error))) facts.degradationReason = std::move(reason);
    };
    if (format.engine == Format::verbatim) co_return QuickCopy{rawText, Format::verbatim, facts};
    // Has to come before the llmApplied test below, or text that was never translated could be
    // delivered and recorded as a translation.
    if (format.engine == Format::translate && !format.translationTarget(settings_.inputLanguage())) {
        log().error("Quick-copy translate has no target (or it equals the input) — raw text used, NOT translated");
        degrade(Format::translate, std::make_exception_ptr(FormatConversionError::failed()));
        co_return QuickCopy{rawText, Format::verbatim, facts};
    }
    if (llmApplied && settings_.llmMode() != LLMMode::raw) co_return QuickCopy{text, format.engine, facts};

    log().error("Quick-copy: no LLM output for {} — raw text used", pub(formatCaseName(format.engine)));
    QPointer<RecordingController> self(this);
    // The engine is looked up only to choose the right reason: no engine or an unloaded one is
    // reported as not loaded, a loaded one as failed formatting.
    const std::shared_ptr<LLMEngineProtocol> engine =
        engineProvider_.getLLMEngine ? engineProvider_.getLLMEngine() : nullptr;
    const bool loaded = engine && co_await engine->isLoaded();
    // Returns without recording a degradation, because status_ belongs to the controller that is
    // gone; routeTalkResult makes the same check and drops this result.
    if (!self) co_return QuickCopy{text, Format::verbatim, facts};
    if (loaded) {
        // A clean format keeps the reason its text pass already gave.
        if (!facts.degradationReason || format.id != QLatin1String("clean"))
            degrade(format.engine, std::make_exception_ptr(FormatConversionError::failed()));
    } else {
        degrade(format.engine, std::make_exception_ptr(LLMError::notLoaded()));
    }
    co_return QuickCopy{text, Format::verbatim, facts};
}

QCoro::Task<RecordingController::ConvertedText> RecordingController::convertPreviewText(
    QString text, OutputFormat format, std::optional<QString> targetLanguage) {
    // A target chosen for this conversion wins over the one the format derives from the input
    // language.
    const std::optional<QString> target =
        targetLanguage ? targetLanguage : format.translationTarget(settings_.inputLanguage());
    // Throws instead of handing back the untranslated text, so the panel is told of a failure and
    // the facts in its box stay unchanged.
    if (format.engine == Format::translate && !target) {
        log().error("convertPreviewText: .translate has no target language (or equals input) — failing");
        throw FormatConversionError::failed();
    }
    // Verbatim needs no engine. Empty facts are enough, since keepingAttempt adds the first
    // attempt again.
    if (format.engine == Format::verbatim) co_return ConvertedText{text, TalkPassFacts{}};

    // The same format run as a stored recording's re-run, over the text the panel shows; no
    // raw fallback is given, so an empty answer brings the text itself back.
    QPointer<RecordingController> self(this);
    // The router is asked first, with session notes as the job for a meeting format and dictation
    // for the others. A missing router, or one without an engine for the job, falls back to the
    // general engine.
    std::shared_ptr<LLMEngineProtocol> engine;
    if (engineProvider_.getJobRouter)
        if (const auto router = engineProvider_.getJobRouter())
            engine = router->engine(format.engine == Format::meeting ? LLMJob::sessionNotes : LLMJob::dictation);
    if (!engine && engineProvider_.getLLMEngine) engine = engineProvider_.getLLMEngine();
    if (!engine) throw FormatConversionError::failed();

    // Holds off a memory-pressure unload until the conversion has ended, whichever way it ends.
    if (engineProvider_.beginModelUse) engineProvider_.beginModelUse();
    // Holds its own copy of the callback, so the use is also ended when a step below throws or the
    // controller is destroyed during an await.
    const auto endUse = qScopeGuard([end = engineProvider_.endModelUse] {
        if (end) end();
    });
    co_await ReprocessService::awaitLocalModelIfNeeded(format.engine, engine, engineProvider_.ensureOnDeviceReady);
    if (!self) throw FormatConversionError::failed();

    // The run must use the trace's engine and not the plain one, as the trace is asked afterwards
    // who served the text and which provider was tried first.
    const ServedProviderTrace trace(engine);
    ReprocessService::FormatRun run;
    run.text = text;
    run.kind = format.engine;
    if (!format.prompt.isEmpty()) run.prompt = format.prompt;
    run.engine = trace.engine();
    run.targetLanguage = target;
    run.notesLanguage = format.sessionNotesLanguage();
    if (const std::optional<qint64> limit = singleCallTokenLimit()) run.singleCallTokenLimit = int(*limit);
    for (const auto& [original, replacement] : customDictionary_.dictionaryTerms())
        run.dictionaryTerms.append(DictionaryTerm{original, replacement});
    const ReprocessService::FormattedOutput output = co_await ReprocessService::runFormat(std::move(run));
    if (!self) throw FormatConversionError::failed();

    if (output.isPartial && output.degradationReason) status_.showToast(*output.degradationReason);
    TalkPassFacts facts;
    if (output.didFallBackToRaw) {
        // An empty answer names no reason of its own: then no usable local model answered.
        const QString reason = output.degradationReason.value_or(localModelNotReadyMessage(std::nullopt));
        status_.showToast(reason);
        facts.degradationReason = reason;
    } else {
        // What the trace reported comes before the engine's own identity. A fallback to raw leaves
        // the server empty, because no provider produced that text.
        facts.server = trace.reported() ? trace.reported() : trace.itself();
    }
    if (output.isPartial) facts.partialNotice = output.degradationReason;
    // Set for a fallback too, so the history can name a provider that was tried without success.
    facts.attempt = trace.firstAttempt();
    co_return ConvertedText{output.text, facts};
}

// Expects a non-null error. The segments are what was confirmed before the failure, and their
// joined text decides between a raw delivery and a plain toast.
QCoro::Task<void> RecordingController::handlePipelineFailure(std::exception_ptr error,
                                                             std::vector<TranscribedSegment> segments) {
    const QString raw = joinedText(segments);
    QString description = tr("The operation couldn’t be completed.");
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        description = tr("The operation was cancelled.");
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
    }
    log().error("Recording/transcription pipeline failed: {}", pubRedacted(description));
    status_.setStatus(AppStatus::error(description));
    status_.appendBackendLog(QStringLiteral("Transcription pipeline failed: ") + description);
    if (!raw.isEmpty()) {
        const QString toast = tr("Transcription failed — raw text used");
        deliverRawFallback(raw, toast, toast);
    } else {
        status_.showToast(tr("Transcription failed: ") + description);
    }

    // The error shows for a while, unless something else changed the status first.
    QPointer<RecordingController> self(this);
    // The clock and the delay are copied because the detached task may outlive the controller; it
    // reaches the controller only through self, after testing it.
    AsyncClock clock = this->clock;
    const auto backoff = pipelineFailureBackoff;
    // Runs detached so that stopRecording, which awaits this method, can settle the dictation
    // without sitting through the delay.
    startDetachedTask([self, clock, backoff, description](CancellationToken) -> QCoro::Task<void> {
        co_await clock.sleepUntil(clock.now() + backoff, CancellationToken());
        if (!self) co_return;
        const AppStatus& now = self->status().status();
        // Compares the text as well as the case, so a later error with another description keeps
        // its own display time.
        if (now.is(AppStatus::Case::error) && now.text() == description) self->status().setStatus(AppStatus::ready());
        co_await self->drainPendingReloads();
    });
    co_return;
}

// The same string serves as text and raw text, since nothing was processed. Without a separate
// failure reason the toast is stored as the reason.
void RecordingController::deliverRawFallback(const QString& text, const QString& toast,
                                             const std::optional<QString>& failureReason) {
    status_.setLastTranscription(text);
    injectText(text, true);
    TranscriptionHistory::Entry e = newEntry(settings_, wallClock(), text, text);
    e.appliedFormat = Format::verbatim;
    e.formatID = QStringLiteral("raw");
    e.degradedToRaw = true;
    e.failureReason = failureReason.value_or(toast);
    history_.add(e);
    status_.showToast(toast);
}

}  // namespace mb
