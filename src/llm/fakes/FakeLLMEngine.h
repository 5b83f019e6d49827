#pragma once

#include "platform/async/AsyncClock.h"
#include "platform/async/AsyncEvent.h"
#include "llm/LLMEngineProtocol.h"
#include "core/LinkFailureDescribing.h"

#include <QByteArray>
#include <QSet>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace mb {

// A failure of a command-line link in tests: a notice and whether it counts as an attempt.
class FakeLinkFailure : public std::exception, public LinkFailureDescribing {
public:
    explicit FakeLinkFailure(const char* name, std::optional<LinkFailureNotice> notice = std::nullopt,
                             bool countsAsAttempt = true)
        : name_(name), notice_(std::move(notice)), countsAsAttempt_(countsAsAttempt) {}

    static FakeLinkFailure noUsableAnswer() { return FakeLinkFailure("emptyOutput", LinkFailureNotice::noUsableAnswer()); }
    static FakeLinkFailure message(QString text) {
        return FakeLinkFailure("rateLimited", LinkFailureNotice::message(std::move(text)));
    }
    static FakeLinkFailure timedOut() { return FakeLinkFailure("timedOut"); }
    static FakeLinkFailure offline() { return FakeLinkFailure("offline", std::nullopt, false); }

    const char* what() const noexcept override { return name_.constData(); }
    std::optional<LinkFailureNotice> failureNotice() const override { return notice_; }
    bool countsAsAttempt() const override { return countsAsAttempt_; }

private:
    QByteArray name_;
    std::optional<LinkFailureNotice> notice_;
    bool countsAsAttempt_;
};

// A scripted language-model engine for tests: each request takes the next step of its
// script (the last step repeats) and every request is recorded.
// Main thread only, except the synchronous queries.
class FakeLLMEngine : public LLMEngineProtocol {
public:
    struct Request {
        QString operation;  // "process", "summarize", "summarizeSessionNotes"
        QString text;
        LLMMode mode = LLMMode::cleanup;
        QString prompt;     // the custom prompt or the system prompt
        std::optional<QString> outputLanguage;
        std::optional<QString> inputLanguage;  // the override a caller passed
        QList<StyleExample> styleExamples;
        QList<DictionaryTerm> dictionaryTerms;
        int maxTokens = 0;
        std::optional<LLMJob> job;
    };

    // What one request does.
    struct Step {
        enum class Kind {
            answer,             // answers text at once
            fail,               // throws error at once
            hangUntilCancelled, // waits for its token, then ends with CancellationError
            waitForRelease,     // ignores its token; answers text (or throws error) once released
            slowAnswer,         // answers text after delay on clock; its token cuts the wait short
        };
        Kind kind = Kind::answer;
        QString text;
        std::exception_ptr error;
        std::shared_ptr<AsyncEvent> release;
        AsyncClock clock;
        std::chrono::nanoseconds delay{0};

        static Step make(Kind kind, QString text = {}, std::exception_ptr error = nullptr,
                         std::shared_ptr<AsyncEvent> release = nullptr) {
            Step s;
            s.kind = kind;
            s.text = std::move(text);
            s.error = std::move(error);
            s.release = std::move(release);
            return s;
        }
        static Step answer(QString text) { return make(Kind::answer, std::move(text)); }
        template <class E> static Step fail(E error) {
            return make(Kind::fail, {}, std::make_exception_ptr(std::move(error)));
        }
        static Step hangUntilCancelled() { return make(Kind::hangUntilCancelled); }
        static Step waitForRelease(std::shared_ptr<AsyncEvent> release, QString text) {
            return make(Kind::waitForRelease, std::move(text), nullptr, std::move(release));
        }
        static Step slowAnswer(AsyncClock clock, std::chrono::nanoseconds delay, QString text) {
            Step s = make(Kind::slowAnswer, std::move(text));
            s.clock = std::move(clock);
            s.delay = delay;
            return s;
        }
    };

    explicit FakeLLMEngine(std::optional<QString> provider = std::nullopt, bool remote = false);

    // The local engine of this computer and a command-line engine of a provider.
    static std::shared_ptr<FakeLLMEngine> onDevice() { return std::make_shared<FakeLLMEngine>(); }
    static std::shared_ptr<FakeLLMEngine> commandLine(const QString& provider) {
        return std::make_shared<FakeLLMEngine>(provider, true);
    }

    void script(std::vector<Step> steps) { steps_.assign(steps.begin(), steps.end()); }
    const std::vector<Request>& requests() const { return requests_; }
    int loadCount() const { return loads_; }
    int unloadCount() const { return unloads_; }
    // Requests whose token was cancelled while they ran.
    int cancelledCount() const { return cancelled_->load(); }

    // Sees every request as it arrives, before its step runs.
    std::function<void(const Request&)> onRequest;

    bool loaded = true;
    std::atomic<bool> stoodDown{false};
    bool available = true;
    QSet<LLMJob> unsupportedJobs;

    QCoro::Task<bool> isLoaded() override;
    QCoro::Task<void> load(QString modelID, LLMLoadProgressCallback progress,
                           CancellationToken cancellation) override;
    QCoro::Task<QString> process(QString text, LLMMode mode, QString customPrompt, std::optional<QString> outputLanguage,
                                 QList<StyleExample> styleExamples, QList<DictionaryTerm> dictionaryTerms,
                                 CancellationToken cancellation,
                                 std::optional<QString> inputLanguageOverride = std::nullopt) override;
    QCoro::Task<QString> summarize(QString text, QString systemPrompt, int maxTokens,
                                   CancellationToken cancellation) override;
    QCoro::Task<QString> summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob job,
                                               CancellationToken cancellation) override;
    QCoro::Task<void> unload() override;
    bool isRemote() const override { return remote_; }
    bool usesNetwork() const override { return remote_; }
    bool isAvailable() const override { return available; }
    bool supports(LLMJob job) const override { return !unsupportedJobs.contains(job); }
    std::optional<QString> providerName() const override { return provider_; }
    bool isStoodDown() const override { return stoodDown.load(); }

private:
    QCoro::Task<QString> perform(Request request, CancellationToken cancellation);

    std::optional<QString> provider_;
    bool remote_;
    std::deque<Step> steps_;
    std::vector<Request> requests_;
    int loads_ = 0;
    int unloads_ = 0;
    std::shared_ptr<std::atomic<int>> cancelled_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace mb
