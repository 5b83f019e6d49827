/*
 * Runs a meeting summary through a language model engine and turns failures of that run into a
 * raw-transcript result. summarize starts a coroutine on a copy of the service. prepareEngine
 * first gives a fallback chain its own callbacks for this run, and a provider trace is wrapped
 * around the engine. After the call the coroutine returns to the main thread, sorts the outcome
 * into cancelled, failed, empty or usable, and then fills in the notice and provider fields.
 * Notices is shared between the engine's callback and the coroutine that reads it at the end.
 */
#include "notes/SessionSummaryService.h"

#include "llm/LLMError.h"
#include "llm/ServedProviderTrace.h"
#include "platform/async/AsyncEvent.h"
#include "platform/async/EngineWorker.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QThread>

namespace mb {

namespace {

const Logger& log() { return Logger::model(); }

// Continues on the main thread, at once when already there: an engine may hand the
// summariser's outcome back on a thread of its own.
QCoro::Task<void> backToMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to move to, so the coroutine goes on
    // where it is.
    if (!app || QThread::currentThread() == app->thread()) co_return;
    // Shared ownership keeps the event alive for both the posted call and the waiting coroutine,
    // whichever finishes last.
    auto arrived = std::make_shared<AsyncEvent>();
    postToMainThread([arrived] { arrived->set(); });
    co_await *arrived;
}

// A free coroutine with parameters by value, because its frame then owns both callbacks. A
// coroutine lambda would read its captures from the closure, which may be gone after a suspension.
QCoro::Task<void> switchedThenTold(JobFallbackEngine::LinkSwitched own, JobFallbackEngine::LinkSwitched told,
                                   std::optional<QString> from, std::optional<QString> to) {
    // The chain's own handler finishes before the caller's is told. It gets copies, since the
    // values are moved on the next line.
    if (own) co_await own(from, to);
    co_await told(std::move(from), std::move(to));
}

QCoro::Task<MeetingSummary> runSummary(SessionSummaryService service, QString transcript, QString rawTranscript,
                                       std::optional<QString> notesLanguage, std::optional<QString> spokenLanguage,
                                       std::optional<QString> prompt, CancellationToken cancellation) {
    const auto notices = std::make_shared<SessionSummaryService::Notices>();
    std::optional<ServedProviderTrace> trace;
    std::optional<MeetingSummary> produced;
    // Holds the exception until after the catch block, because C++ does not allow co_await inside
    // a handler and the return to the main thread must happen on failure too.
    std::exception_ptr error;
    if (service.llmEngine) {
        trace.emplace(SessionSummaryService::prepareEngine(service.llmEngine, notices, service.onLinkSwitch));
        auto summarizer = std::make_unique<MeetingSummarizer>(
            trace->engine(), service.singleCallTokenLimit, SessionSummaryService::callTimeout,
            SessionSummaryService::onDeviceSingleCallTimeout, SessionSummaryService::extractCallTimeout,
            service.onExtractProgress);
        try {
            produced = co_await summarizer->summarize(transcript, notesLanguage, prompt, spokenLanguage, cancellation);
        } catch (...) {
            error = std::current_exception();
        }
        co_await backToMainThread();
        summarizer.reset();  // on the thread that built it
    } else {
        // No engine to ask is a failure like any other, not a crash.
        error = std::make_exception_ptr(LLMError::notLoaded());
    }

    const std::optional<QString> firstAttempt = trace ? trace->firstAttempt() : std::nullopt;
    // An empty result of a run the caller cancelled (the map ended without a chunk summary)
    // is the cancellation too: no hint, which would also be shown as a toast.
    const bool cancelledEmpty = !error && cancellation.isCancelled() && SessionSummaryService::holdsNoNotes(*produced);
    // When error is empty, produced has been assigned, so the dereference above is valid. A
    // cancelled run that still delivered notes does not enter here and keeps its result.
    if ((error && isCancellationError(error)) || cancelledEmpty) {
        log().debug("Meeting summarize cancelled — raw fallback without hint");
        MeetingSummary result = MeetingSummary::rawTranscriptFallback(rawTranscript, std::nullopt);
        result.cloudTextAttemptedProvider = ServedProviderTrace::acceleratorName(firstAttempt, std::nullopt);
        co_return result;
    }

    // Called on the failure paths alone, so a successful run never triggers the hint callback. The
    // captured reference is to the coroutine's own copy of the service.
    const auto hint = [&service]() -> std::optional<QString> {
        if (!service.showFallbackHint) return std::nullopt;
        return service.showFallbackHint(std::nullopt);
    };
    MeetingSummary result;
    if (error) {
        log().error("Meeting summarize failed: {} — falling back to raw transcript as summary",
                    priv(JobFallbackEngine::describe(error)));
        result = MeetingSummary::rawTranscriptFallback(rawTranscript, hint());
    } else {
        result = std::move(*produced);
    }
    // Catches a run that ended without an error but gave nothing to show.
    if (SessionSummaryService::holdsNoNotes(result)) {
        log().error("Meeting summary empty — falling back to raw transcript");
        result = MeetingSummary::rawTranscriptFallback(rawTranscript, hint());
    }

    // The summarizer may itself return a degraded result, so the flag is tested instead of error.
    // A notice is added after an existing reason with a space between.
    if (!result.degradedToRaw) {
        if (const std::optional<QString> notice = notices->last())
            result.failureReason = result.failureReason ? *result.failureReason + QLatin1Char(' ') + *notice : *notice;
        const std::optional<ServedBy> reported = trace ? trace->reported() : std::nullopt;
        // A provider reported during the run takes precedence over the trace's own entry for the
        // engine.
        result.servedBy = reported ? reported : (trace ? trace->itself() : std::nullopt);
    } else {
        result.servedBy.reset();
    }
    // Must follow the block above, since it takes the final servedBy as input.
    result.cloudTextAttemptedProvider = ServedProviderTrace::acceleratorName(firstAttempt, result.servedBy);
    co_return result;
}

}  // namespace

bool SessionSummaryService::holdsNoNotes(const MeetingSummary& s) {
    // Key terms are not looked at, so a summary holding nothing else counts as empty.
    return s.summary.isEmpty() && s.notes.isEmpty() && s.actionItems.isEmpty();
}

void SessionSummaryService::Notices::append(const QString& notice) {
    // The engine may send a notice from another thread than the one calling last, so both take the
    // same lock.
    std::lock_guard lock(mutex_);
    notices_.append(notice);
}

std::optional<QString> SessionSummaryService::Notices::last() const {
    std::lock_guard lock(mutex_);
    if (notices_.isEmpty()) return std::nullopt;
    return notices_.last();
}

std::shared_ptr<LLMEngineProtocol> SessionSummaryService::prepareEngine(
    const std::shared_ptr<LLMEngineProtocol>& engine, const std::shared_ptr<Notices>& notices,
    const JobFallbackEngine::LinkSwitched& onLinkSwitch) {
    const auto chain = std::dynamic_pointer_cast<JobFallbackEngine>(engine);
    // An engine of another type, or a null one, is returned unchanged and records no notices here.
    if (!chain) return engine;
    // The callbacks are set on a copy, so the caller's chain keeps its own and notices of separate
    // runs do not mix.
    auto prepared = std::make_shared<JobFallbackEngine>(*chain);
    prepared->notify = [own = chain->notify, notices](const QString& notice) {
        if (own) own(notice);
        notices->append(notice);
    };
    // What earlier runs of the chain recorded stays out of this one.
    prepared->remoteFailure = std::make_shared<JobFallbackEngine::RemoteFailureCell>();
    // Without a caller's handler the copy keeps the chain's own one.
    if (onLinkSwitch)
        prepared->linkSwitched = [own = chain->linkSwitched, onLinkSwitch](std::optional<QString> from,
                                                                          std::optional<QString> to) {
            return switchedThenTold(own, onLinkSwitch, std::move(from), std::move(to));
        };
    return prepared;
}

QCoro::Task<MeetingSummary> SessionSummaryService::summarize(QString transcript, QString rawTranscript,
                                                             std::optional<QString> notesLanguage,
                                                             std::optional<QString> spokenLanguage,
                                                             std::optional<QString> prompt,
                                                             CancellationToken cancellation) const {
    // The run holds its own copy: the caller may drop the service while it is awaited.
    return runSummary(*this, std::move(transcript), std::move(rawTranscript), std::move(notesLanguage),
                      std::move(spokenLanguage), std::move(prompt), std::move(cancellation));
}

}  // namespace mb
