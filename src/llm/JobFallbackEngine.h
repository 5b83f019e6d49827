#pragma once

#include "llm/LLMEngineProtocol.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mb {

// A chain of language-model engines for one job: the user's command-line accelerator
// first, then other accelerators, last the on-device engine. A run tries them in order,
// moves on past a failed link, tells the user once when it had to (the notice names the
// first link that failed) and reports who served. A plain value: copies share the
// engines and the remote-failure cell. Built on the main thread; a run executes in the
// caller's task and may call the callbacks from whatever thread it is on.
class JobFallbackEngine final : public LLMEngineProtocol {
public:
    using EnginePtr = std::shared_ptr<LLMEngineProtocol>;
    using WarmFallback = std::function<QCoro::Task<void>()>;
    using Notify = std::function<void(const QString& notice)>;
    using Report = std::function<void(const std::optional<QString>& providerName)>;
    using LinkSwitched = std::function<QCoro::Task<void>(std::optional<QString> from, std::optional<QString> to)>;
    using LinkAttempted = std::function<void(const QString& providerName)>;

    // The first error of a remote link during summarizeOnRemoteLinks. Thread-safe.
    class RemoteFailureCell {
    public:
        void storeIfEmpty(std::exception_ptr error);
        std::exception_ptr error() const;

    private:
        mutable std::mutex mutex_;
        std::exception_ptr error_;
    };

    LLMJob job = LLMJob::dictation;
    EnginePtr primary;
    std::vector<EnginePtr> alternates;
    EnginePtr fallback;
    WarmFallback warmFallback;
    Notify notify;
    Report report;
    LinkSwitched linkSwitched;    // awaited each time the chain moves on
    LinkAttempted linkAttempted;  // a remote link really ran the request
    std::shared_ptr<RemoteFailureCell> remoteFailure = std::make_shared<RemoteFailureCell>();

    // primary, alternates, fallback: the trial order.
    std::vector<EnginePtr> links() const;
    // The links that are remote and support the chain's job.
    std::vector<EnginePtr> remoteLinks() const;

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
    bool isRemote() const override;
    bool usesNetwork() const override;
    bool isAvailable() const override;
    bool supports(LLMJob job) const override;
    std::optional<QString> providerName() const override;
    bool isStoodDown() const override { return false; }

    // The session summariser's remote route: the remote links only, never the fallback;
    // the first remote error is kept for noticeFallback.
    QCoro::Task<QString> summarizeOnRemoteLinks(QString text, QString systemPrompt, int maxTokens,
                                                CancellationToken cancellation);
    // Leaves the remote route: tells linkSwitched, warms the fallback and hands it out.
    QCoro::Task<EnginePtr> switchToFallback();
    // After the summariser ran the fallback itself: reports this computer and notifies
    // the served-by-fallback or the all-failed notice about the kept remote failure.
    void noticeFallback(bool fallbackSucceeded) const;
    // A copy whose linkAttempted also tells the observer and whose remote-failure cell is
    // new and empty.
    JobFallbackEngine observingAttempts(LinkAttempted observer) const;

    // The notice when serving took over from failed after its error.
    static QString servedByFallbackNotice(const LLMEngineProtocol& failed, const std::exception_ptr& error,
                                          const LLMEngineProtocol& serving);
    // The notice when every link failed, naming the first that did.
    static QString allFailedNotice(const LLMEngineProtocol& failed, const std::exception_ptr& error);
    // The error's own description for the log.
    static QString describe(const std::exception_ptr& error);
};

}  // namespace mb
