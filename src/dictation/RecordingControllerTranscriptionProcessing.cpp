/*
 * Turns one raw transcript into the text a dictation delivers, together with facts on how it came
 * about. The pass filters artefacts, picks engine and format, builds a request and races the
 * engine's job against a deadline scaled to the word count; each outcome then maps to processed or
 * raw text and, on a fallback, a notice. When a fallback chain changes links, a handler reaches
 * the running pass through a shared deadline and route log, which do not depend on the controller,
 * and then updates the displayed activity. Once that activity has begun, every exit with the
 * controller still alive has to end it.
 */
#include "dictation/RecordingController.h"

#include "cleanup/CustomDictionary.h"
#include "cleanup/TokenBudgetKind.h"
#include "cleanup/TranscriptRepetitionFilters.h"
#include "cleanup/TranscriptArtifactFilter.h"
#include "formats/FormatLibrary.h"
#include "llm/JobFallbackEngine.h"
#include "llm/LLMError.h"
#include "llm/LLMJobRouter.h"
#include "llm/ServedProviderTrace.h"
#include "platform/async/TaskRace.h"
#include "platform/log/Logger.h"
#include "platform/text/Graphemes.h"
#include "platform/words/PlatformWords.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QCoroThread>
#include <QThread>

#include <algorithm>

namespace mb {

namespace {

using Seconds = std::chrono::duration<double>;

DictationDeadline::duration toDuration(double seconds) {
    return std::chrono::duration_cast<DictationDeadline::duration>(Seconds(seconds));
}

// The deadline's side of the race: it only ends the job by time.
QCoro::Task<QString> deadlinePassed(std::shared_ptr<DictationDeadline> deadline, CancellationToken cancellation) {
    co_await deadline->waitUntilDue(cancellation);
    // The timer can win only by throwing, which is why the pass handles running out of time among
    // its errors and not as an answer.
    throw LLMError::timeout();
}

// The error must not be null, since rethrowing a null exception_ptr is undefined. The pass calls
// this only when there is no answer, and then its catch block has filled the error. Another
// exception type gives nullptr.
template <class E> const E* errorAs(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return &e;
    } catch (...) {
    }
    return nullptr;
}

QString describe(const std::exception_ptr& error) { return JobFallbackEngine::describe(error); }

// The chain's own handler is awaited first and gets copies, because both names are needed again
// for the second call. All arguments are taken by value, so they live in the coroutine frame
// whatever happens to the closure that started it.
QCoro::Task<void> bothLinkSwitches(JobFallbackEngine::LinkSwitched chainOwn, QPointer<RecordingController> controller,
                                   RecordingController::DictationLinkSwitchContext context, std::optional<QString> from,
                                   std::optional<QString> to) {
    if (chainOwn) co_await chainOwn(from, to);
    co_await RecordingController::handleDictationLinkSwitch(controller, std::move(context), std::move(from),
                                                            std::move(to));
}

}  // namespace

// --- Budgets ---------------------------------------------------------------------------------

double RecordingController::onDeviceTokensPerSecond(const QString& model) {
    // The match is on the exact identifier. Any other model is reckoned at 25, so one with a
    // clearly different pace needs its own line here to get a fitting allowance.
    if (model == QLatin1String("mlx-community/Qwen3.5-9B-MLX-4bit")) return 12;
    if (model == QLatin1String("mlx-community/Qwen3.5-2B-4bit")) return 40;
    return 25;
}

// Generation time plus four seconds, held between 10 and 60. At 12 tokens a second, a budget of
// 480 gives 40 + 4 = 44 s; at 25 a second, a budget of 100 gives 8 s and is raised to 10. A
// negative budget counts as zero.
DictationDeadline::duration RecordingController::onDeviceAllowance(int tokenBudget, const QString& model) {
    const double seconds = double(std::max(tokenBudget, 0)) / onDeviceTokensPerSecond(model) + 4;
    return toDuration(std::clamp(seconds, 10.0, 60.0));
}

// For 250 words this gives 20 + 20 = 40 s, or 20 + 24 = 44 s when translating. Plain text reaches
// the 60 s cap at 500 words.
DictationDeadline::duration RecordingController::commandLineAllowance(int words, bool translating) {
    const double seconds = 20 + (translating ? 0.096 : 0.08) * double(std::max(words, 0));
    return toDuration(std::clamp(seconds, 20.0, 60.0));
}

DictationDeadline::duration RecordingController::softDictationDeadline(int words, bool translating,
                                                                      const QString& model, bool startsRemote) {
    const int budget = llmMaxTokens(translating ? TokenBudgetKind::translation : TokenBudgetKind::cleanup, words);
    const DictationDeadline::duration local = onDeviceAllowance(budget, model);
    // A remote start gets both allowances added, since the chain may spend the first on a remote
    // link and still need the second on this computer. With 40 s and 15 s the sum is 55 s, subject
    // to the hard limit.
    if (!startsRemote) return local;
    return std::min<DictationDeadline::duration>(DictationDeadline::hardLimit,
                                                 commandLineAllowance(words, translating) + local);
}

// Only the space character separates words, so "one two" joined by a line break counts as one.
// Runs of spaces add nothing, and an empty text gives 0.
int RecordingController::dictationWordCount(const QString& text) {
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

// --- Notices and labels ----------------------------------------------------------------------

QString RecordingController::fallbackNotice(bool translating, bool engineLoaded) const {
    // The translating flag matters only when the engine is loaded; the two later messages are
    // about the model itself, so callers that know it is not loaded can pass false.
    if (engineLoaded)
        return translating ? tr("Translation failed — raw text used, not translated")
                           : tr("Formatting failed — raw text was used");
    if (status_.llmLoading()) return tr("Language model is still loading — raw text was used");
    return localModelNotReadyMessage(std::nullopt);
}

QString RecordingController::noAnswerNotice(const QString& provider) {
    return tr("No usable answer from %1, and %2 did not finish in time — raw text used")
        .arg(provider, PlatformWords::thisComputer());
}

ProcessingActivity::Phase RecordingController::dictationPhase(const OutputFormat& format,
                                                              const std::optional<QString>& outputLanguage) {
    // A translation takes precedence over the format's name. A format is named only if it uses the
    // clean engine under an id other than "clean"; the rest show as cleaning up.
    if (outputLanguage) return ProcessingActivity::Phase::translating(AppSettings::languageDisplayName(*outputLanguage));
    if (format.engine == Format::clean && format.id != QLatin1String("clean"))
        return ProcessingActivity::Phase::formatting(format.name);
    return ProcessingActivity::Phase::cleaningUp();
}

// With a server given, the suffix tells who did the work; without one it is predicted from the
// engine a dictation would use now. A translating format could give "📝 Raw · German → English
// (on-device)", while one without a target language stops after the input language.
QString RecordingController::previewContextLabel(const std::optional<ServedBy>& server) const {
    const QString language = settings_.inputLanguage();
    const QString base =
        QStringLiteral("📝 ") + tr("Raw") + QStringLiteral(" · ") + AppSettings::languageDisplayName(language);
    const std::optional<QString> target = formatLibrary_.activeFormat().translationTarget(language);
    if (!target) return base;
    const QString onDevice = u' ' + tr("(on-device)");
    QString suffix;
    if (server) {
        if (server->kind == ServedBy::Kind::thisMac)
            suffix = onDevice;
        else if (!server->name.isEmpty())
            suffix = QStringLiteral(" (") +
                     ProcessingActivity::Provider::fromProviderName(server->name).displayName() + u')';
    } else {
        std::shared_ptr<LLMEngineProtocol> engine;
        // Once a router getter is set, the plain engine getter is not consulted here; a router
        // that yields no engine leaves the label without a suffix.
        if (engineProvider_.getJobRouter) {
            if (const auto router = engineProvider_.getJobRouter()) engine = router->engine(LLMJob::dictation);
        } else if (engineProvider_.getLLMEngine) {
            engine = engineProvider_.getLLMEngine();
        }
        if (engine && !engine->isRemote()) suffix = onDevice;
    }
    return base + QStringLiteral(" → ") + AppSettings::languageDisplayName(*target) + suffix;
}

// --- The request -----------------------------------------------------------------------------

DictationRequest RecordingController::makeDictationRequest(const OutputFormat& format) const {
    DictationRequest request;
    request.mode = settings_.llmMode();
    const QString language = settings_.inputLanguage();
    // The active format takes its prompt from the settings, except that the meeting engine gets an
    // empty one. Those settings describe the active format only, so they must not be applied to a
    // substitute.
    if (format.id == settings_.activeFormatID()) {
        request.outputLanguage = formatLibrary_.activeFormat().translationTarget(language);
        request.prompt = settings_.activeFormatEngine() == Format::meeting ? QString() : settings_.activeFormatPrompt();
    } else {
        // A substituted format speaks for itself.
        request.outputLanguage = format.translationTarget(language);
        request.prompt = format.prompt;
    }
    // The output language has to be set by now, because the examples are selected by it as well as
    // by mode, format and input language.
    for (const auto& [raw, cleaned] : history_.styleExamples(request.mode, format, language, request.outputLanguage, 3))
        request.styleExamples.append(StyleExample{raw, cleaned});
    for (const auto& [original, replacement] : customDictionary_.dictionaryTerms())
        request.dictionaryTerms.append(DictionaryTerm{original, replacement});
    return request;
}

// --- Link switches ---------------------------------------------------------------------------

QCoro::Task<void> RecordingController::handleDictationLinkSwitch(QPointer<RecordingController> controller,
                                                                 DictationLinkSwitchContext context,
                                                                 std::optional<QString> from,
                                                                 std::optional<QString> to) {
    // Where the chain runs, under each object's own lock.
    if (!to) context.deadline->extend(context.onDeviceAllowance);
    // This and the extension above come before the thread change and use only shared objects, so
    // they take effect even if the controller is already gone. A missing target means the chain
    // goes on to the on-device model, which is when the extra time is granted.
    if (from) context.routeLog->noteFailedRemote(*from);

    QThread* mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    // The controller check and the status update below belong on the main thread; elsewhere the
    // controller could vanish between the check and its use. Without an application object there
    // is no thread to move to, and the coroutine carries on where it is.
    if (mainThread && QThread::currentThread() != mainThread) co_await QCoro::moveToThread(mainThread);
    const QString onDevice = QStringLiteral("on-device");
    Logger::model().info("■ processTranscription: {} failed — dictation continues on {}", pub(from.value_or(onDevice)),
                         pub(to.value_or(onDevice)));
    if (!controller) co_return;
    StatusManager& status = controller->status_;
    const auto& activity = status.processingActivity();
    // A late switch must not alter an activity that has ended or been replaced by that of another
    // pass.
    if (!activity || activity->id != context.activityID) co_return;
    const auto next = ProcessingActivity::Provider::fromProviderName(to);
    status.switchProcessingProvider(context.activityID, ProcessingActivity::Provider::fromProviderName(from), next,
                                    ProcessingActivity::expectedDictationDuration(context.words, context.translating, next),
                                    status.now());
}

// --- The pass --------------------------------------------------------------------------------

QCoro::Task<RecordingController::ProcessedText> RecordingController::processTranscription(
    QString rawText, bool emitsPhraseHallucinations, std::optional<bool> vadSpeechSeen) {
    // 1. Artefacts: the phrase filter only where the engine invents phrases or the
    // detector heard nothing; otherwise only bare sound tags count.
    const bool heavy = emitsPhraseHallucinations || vadSpeechSeen == false;
    // An absent detector result does not compare equal to false, so a missing detector does not
    // switch the phrase filter on; only an explicit "no speech" does.
    const bool artifact =
        heavy ? TranscriptArtifactFilter::isArtifact(rawText) : TranscriptArtifactFilter::isOnlyBracketedTags(rawText);
    if (artifact) {
        Logger::transcription().info("Filtered transcript artifact (phrase filter: {}): \"{}\"", heavy,
                                     Graphemes::prefix(rawText, 80));
        co_return ProcessedText{QString(), true, std::nullopt, {}};
    }

    // 2.–7. The engine, the text, the mode and the format.
    std::shared_ptr<LLMEngineProtocol> engine;
    // The router has first choice and the plain getter fills in when it yields nothing. If both
    // fail, the engine stays null and is treated below as not loaded.
    if (engineProvider_.getJobRouter) {
        if (const auto router = engineProvider_.getJobRouter()) engine = router->engine(LLMJob::dictation);
    }
    if (!engine && engineProvider_.getLLMEngine) engine = engineProvider_.getLLMEngine();
    // The raw text is kept unchanged beside the rebuilt one, because the general failure path at
    // the end returns it.
    const QString text = removeRepeatedSentences(rawText);
    const LLMMode mode = settings_.llmMode();
    const OutputFormat format = resolveDictationFormat();
    TalkPassFacts facts;
    // Raw mode and empty text leave before the model check, so neither brings up a message about a
    // missing model.
    if (mode == LLMMode::raw) co_return ProcessedText{text, true, format, facts};
    if (text.isEmpty()) co_return ProcessedText{text, false, format, facts};

    // 8. A chain that starts on this computer needs its model now; the pass never waits
    // for a load.
    QPointer<RecordingController> self(this);
    bool loaded = engine != nullptr;
    // A remote engine counts as ready without being asked, so a dictation can start remotely while
    // the local model is not loaded.
    if (engine && !engine->isRemote()) loaded = co_await engine->isLoaded();
    if (!self) co_return ProcessedText{text, false, format, facts};
    if (!loaded) {
        if (status_.llmLoading()) {
            Logger::model().info("■ processTranscription: LLM still loading — returning raw text");
            const QString notice = fallbackNotice(false, false);
            status_.showToast(notice);
            facts.degradationReason = notice;
        } else {
            Logger::model().info("■ processTranscription: LLM not loaded (unavailable={}) — returning raw text",
                                 status_.llmUnavailable());
            // An unavailable model raises the action banner; the other cases show a toast. Either
            // way the same wording goes into the facts as the reason for the raw text.
            if (status_.llmUnavailable()) {
                const QString message = tr("Language model not loaded — output stays unprocessed");
                status_.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(), message});
                facts.degradationReason = message;
            } else {
                const QString notice = fallbackNotice(false, false);
                status_.showToast(notice);
                facts.degradationReason = notice;
            }
        }
        co_return ProcessedText{text, false, format, facts};
    }

    // 9.–10. The request and its deadline.
    const DictationRequest request = makeDictationRequest(format);
    const int words = dictationWordCount(text);
    const bool translating = request.outputLanguage.has_value();
    const QString model = settings_.activeLLMModel();
    const int budget = llmMaxTokens(translating ? TokenBudgetKind::translation : TokenBudgetKind::cleanup, words);
    // Kept apart from the total deadline because the link-switch handler adds exactly this amount
    // when the chain falls back to this computer.
    const DictationDeadline::duration localAllowance = onDeviceAllowance(budget, model);
    const auto deadline = std::make_shared<DictationDeadline>(
        softDictationDeadline(words, translating, model, engine->isRemote()), DictationDeadline::hardLimit, clock);

    // 11. The activity the menu shows; a text pass cannot be cancelled from there.
    const auto provider = ProcessingActivity::Provider::fromProviderName(engine->providerName());
    const QUuid activityID =
        status_.beginProcessingActivity(dictationPhase(format, request.outputLanguage), provider,
                                        ProcessingActivity::expectedDictationDuration(words, translating, provider));

    // 12. The route: the chain's notices and switches are also this pass's.
    DictationRoute route{engine, std::make_shared<DictationRouteLog>()};
    if (const auto chain = std::dynamic_pointer_cast<JobFallbackEngine>(engine)) {
        // The hooks for this pass go into a copy. Set on the shared chain, they would outlast the
        // pass, and every dictation would wrap another layer around those of the one before.
        auto routed = std::make_shared<JobFallbackEngine>(*chain);
        // Holds the log by shared ownership and no reference to the controller, so a notice can
        // still arrive after the controller is gone.
        routed->notify = [own = chain->notify, log = route.log](const QString& notice) {
            if (own) own(notice);
            log->appendNotice(notice);
        };
        const DictationLinkSwitchContext context{deadline, localAllowance, route.log, activityID, words, translating};
        routed->linkSwitched = [own = chain->linkSwitched, self, context](std::optional<QString> from,
                                                                          std::optional<QString> to) {
            return bothLinkSwitches(own, self, context, std::move(from), std::move(to));
        };
        // Copying the chain copied the pointer to its failure cell too; a fresh cell keeps
        // failures of this pass apart from those of the original.
        routed->remoteFailure = std::make_shared<JobFallbackEngine::RemoteFailureCell>();
        route.engine = routed;
    }

    // 13.–14. The job races the deadline; the loser is cancelled and awaited.
    const ServedProviderTrace trace(route.engine);
    const std::shared_ptr<LLMEngineProtocol> traced = trace.engine();
    // The job and the timer capture copies and shared pointers, not the controller, so both can
    // run to their end without it.
    auto job = [traced, text, request](CancellationToken cancellation) {
        return traced->process(text, request.mode, request.prompt, request.outputLanguage, request.styleExamples,
                               request.dictionaryTerms, cancellation);
    };
    auto timer = [deadline](CancellationToken cancellation) { return deadlinePassed(deadline, cancellation); };
    std::optional<QString> answer;
    std::exception_ptr error;
    try {
        answer = co_await raceFirst<QString>(job, timer);
    } catch (...) {
        error = std::current_exception();
    }
    // The activity is not ended on this path, because the status manager was reached through the
    // controller that no longer exists.
    if (!self) co_return ProcessedText{text, false, format, facts};

    // 15. The outcome.
    const DictationRouteLog::State routeState = route.log->state();
    const std::optional<QString> lastNotice =
        routeState.notices.isEmpty() ? std::nullopt : std::optional(routeState.notices.last());
    // Used only where the engine's text is delivered. The paths that return raw text record just
    // the first attempt, so no server is credited with text it did not produce. Without a reported
    // server, the engine itself is named.
    const auto recordServer = [&] {
        facts.server = trace.reported() ? trace.reported() : trace.itself();
        facts.routingNotice = lastNotice;
        facts.attempt = trace.firstAttempt();
    };
    const auto endActivity = [&] { status_.endProcessingActivity(activityID, status_.now()); };

    if (answer) {
        recordServer();
        endActivity();
        co_return ProcessedText{*answer, true, format, facts};
    }

    // Stays null for errors of any other type, which skip the three special cases and end in the
    // general failure path.
    const LLMError* llmError = errorAs<LLMError>(error);
    if (llmError && llmError->kind() == LLMError::Kind::fidelityPartial) {
        const QString notice = llmError->fidelityNotice().value_or(QString());
        status_.showToast(notice);
        Logger::model().error("■ processTranscription: {} — some sentences kept raw (#654)", pubRedacted(describe(error)));
        // A partial result counts as success: the text carried by the error is delivered and the
        // server recorded, with the notice filed as partial and not as a degradation.
        facts.partialNotice = notice;
        recordServer();
        endActivity();
        co_return ProcessedText{llmError->text(), true, format, facts};
    }
    if (llmError && llmError->kind() == LLMError::Kind::fidelityRejected) {
        const QString notice = llmError->fidelityNotice().value_or(QString());
        status_.showToast(notice);
        facts.degradationReason = notice;
        Logger::model().error("■ processTranscription: {} — returning raw text (#577)", pubRedacted(describe(error)));
        facts.attempt = trace.firstAttempt();
        endActivity();
        // Returns the text with repeated sentences removed, as the time-out below does, unlike the
        // general failure at the end.
        co_return ProcessedText{text, false, format, facts};
    }
    if (llmError && llmError->kind() == LLMError::Kind::timeout) {
        const double seconds = Seconds(deadline->elapsed()).count();
        Logger::model().error("■ processTranscription: LLM timed out after {}s — returning raw text",
                              pub(QString::number(seconds, 'f', 1)));
        // If a remote link failed earlier in this pass, the notice names it, since the time-out
        // alone would not explain why the configured provider gave no answer.
        const QString notice = routeState.failedRemote ? noAnswerNotice(*routeState.failedRemote)
                                                       : tr("Text cleanup timed out — using raw text");
        status_.showToast(notice);
        facts.degradationReason = notice;
        facts.attempt = trace.firstAttempt();
        endActivity();
        co_return ProcessedText{text, false, format, facts};
    }

    Logger::model().error("On-device LLM failed: {} — returning raw text", pubRedacted(describe(error)));
    // Asked afresh because the state may have changed during the run; the answer decides whether
    // the notice speaks of a failed run or a model that is not ready. The call can suspend, so the
    // controller is checked again.
    const bool engineLoaded = co_await engine->isLoaded();
    if (!self) co_return ProcessedText{rawText, false, format, facts};
    // After a remote failure the chain's last notice is the more exact account and is preferred;
    // the general wording serves when no remote link failed or no notice was left.
    const QString notice = routeState.failedRemote && lastNotice ? *lastNotice : fallbackNotice(translating, engineLoaded);
    status_.showToast(notice);
    facts.degradationReason = notice;
    facts.attempt = trace.firstAttempt();
    endActivity();
    // The text exactly as recognised: a failed run is not to hide a rebuilt text either.
    co_return ProcessedText{rawText, false, format, facts};
}

}  // namespace mb
