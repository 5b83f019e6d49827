/*
 * Plays back scripted outcomes in place of a real language model. The three text operations pack
 * their arguments into a Request and hand it to perform(), which records it, picks the next step
 * and lets runStep() act it out as a coroutine. Loading and unloading only flip a flag and count
 * calls; they neither use up steps nor affect whether a request is answered.
 */
#include "llm/fakes/FakeLLMEngine.h"

namespace mb {

namespace {

// Everything it needs comes by value and so lives in the coroutine frame. The shared counter lets
// a waiting step finish and count its cancellation without touching the engine.
QCoro::Task<QString> runStep(FakeLLMEngine::Step step, CancellationToken cancellation,
                             std::shared_ptr<std::atomic<int>> cancelled) {
    using Kind = FakeLLMEngine::Step::Kind;
    switch (step.kind) {
    case Kind::answer: co_return step.text;
    case Kind::fail: std::rethrow_exception(step.error);
    case Kind::hangUntilCancelled:
        co_await cancellation.cancelled();
        ++*cancelled;
        throw CancellationError();
    case Kind::waitForRelease:
        co_await *step.release;
        // A cancelled request is counted here but still gets its scripted answer or error, which
        // imitates an engine that ignores its token.
        if (cancellation.isCancelled()) ++*cancelled;
        if (step.error) std::rethrow_exception(step.error);
        co_return step.text;
    case Kind::slowAnswer:
        // A false result means the token ended the wait before the deadline.
        if (!co_await step.clock.sleepUntil(step.clock.now() + step.delay, cancellation)) {
            ++*cancelled;
            throw CancellationError();
        }
        co_return step.text;
    }
    co_return step.text;
}

}  // namespace

FakeLLMEngine::FakeLLMEngine(std::optional<QString> provider, bool remote)
    : provider_(std::move(provider)), remote_(remote) {
    steps_.push_back(Step::answer(QStringLiteral("processed")));
}

QCoro::Task<QString> FakeLLMEngine::perform(Request request, CancellationToken cancellation) {
    requests_.push_back(std::move(request));
    // The hook runs before the step is taken, so it can still call script() to choose this
    // request's outcome. Its argument refers into requests_, and a later request may move that
    // storage, so a handler should copy what it keeps.
    if (onRequest) onRequest(requests_.back());
    Step step = steps_.front();
    // The last step is never removed: with steps A and B, three requests get A, B and B. A script
    // therefore needs at least one step.
    if (steps_.size() > 1) steps_.pop_front();
    return runStep(std::move(step), std::move(cancellation), cancelled_);
}

QCoro::Task<bool> FakeLLMEngine::isLoaded() { co_return loaded; }

QCoro::Task<void> FakeLLMEngine::load(QString, LLMLoadProgressCallback, CancellationToken) {
    ++loads_;
    loaded = true;
    co_return;
}

QCoro::Task<QString> FakeLLMEngine::process(QString text, LLMMode mode, QString customPrompt,
                                            std::optional<QString> outputLanguage,
                                            QList<StyleExample> styleExamples,
                                            QList<DictionaryTerm> dictionaryTerms,
                                            CancellationToken cancellation,
                                            std::optional<QString> inputLanguageOverride) {
    Request r;
    r.operation = QStringLiteral("process");
    r.text = std::move(text);
    r.mode = mode;
    r.prompt = std::move(customPrompt);
    r.outputLanguage = std::move(outputLanguage);
    r.styleExamples = std::move(styleExamples);
    r.dictionaryTerms = std::move(dictionaryTerms);
    r.inputLanguage = std::move(inputLanguageOverride);
    return perform(std::move(r), std::move(cancellation));
}

QCoro::Task<QString> FakeLLMEngine::summarize(QString text, QString systemPrompt, int maxTokens,
                                              CancellationToken cancellation) {
    Request r;
    r.operation = QStringLiteral("summarize");
    r.text = std::move(text);
    r.prompt = std::move(systemPrompt);
    r.maxTokens = maxTokens;
    return perform(std::move(r), std::move(cancellation));
}

QCoro::Task<QString> FakeLLMEngine::summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens,
                                                          LLMJob job, CancellationToken cancellation) {
    Request r;
    r.operation = QStringLiteral("summarizeSessionNotes");
    r.text = std::move(text);
    r.prompt = std::move(systemPrompt);
    r.maxTokens = maxTokens;
    // The job is only recorded; one listed in unsupportedJobs is answered all the same.
    r.job = job;
    return perform(std::move(r), std::move(cancellation));
}

QCoro::Task<void> FakeLLMEngine::unload() {
    ++unloads_;
    loaded = false;
    co_return;
}

}  // namespace mb
