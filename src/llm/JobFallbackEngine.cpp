#include "llm/JobFallbackEngine.h"

#include "llm/LLMError.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>

namespace mb {

namespace {

using EnginePtr = JobFallbackEngine::EnginePtr;
using LinkCall = std::function<QCoro::Task<QString>(const EnginePtr& link, CancellationToken cancellation)>;

struct RunSpec {
    QString label;
    LLMJob job;
    bool remoteOnly;  // summarizeOnRemoteLinks
};

template <class E> const E* errorAs(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return &e;  // lives as long as the exception pointer holds it
    } catch (...) {
    }
    return nullptr;
}

std::optional<LinkFailureNotice> noticeOf(const std::exception_ptr& error) {
    const auto* d = errorAs<LinkFailureDescribing>(error);
    return d ? d->failureNotice() : std::nullopt;
}

bool saysNoUsableAnswer(const std::exception_ptr& error) {
    const auto n = noticeOf(error);
    return n && n->kind() == LinkFailureNotice::Kind::noUsableAnswer;
}

QString linkName(const LLMEngineProtocol& link) {
    return link.providerName().value_or(QCoreApplication::translate("JobFallbackEngine", "Cloud accelerator"));
}

void attempted(const JobFallbackEngine& chain, const EnginePtr& link) {
    if (link->isRemote() && chain.linkAttempted) chain.linkAttempted(link->providerName().value_or(QString()));
}

void tellReport(const JobFallbackEngine& chain, const std::optional<QString>& provider) {
    if (chain.report) chain.report(provider);
}

void tellNotify(const JobFallbackEngine& chain, const QString& notice) {
    if (chain.notify) chain.notify(notice);
}

QCoro::Task<void> warm(JobFallbackEngine::WarmFallback warmFallback) {
    if (warmFallback) co_await warmFallback();
}

QCoro::Task<void> switched(JobFallbackEngine::LinkSwitched linkSwitched, std::optional<QString> from,
                           std::optional<QString> to) {
    if (linkSwitched) co_await linkSwitched(std::move(from), std::move(to));
}

QCoro::Task<QString> runChain(JobFallbackEngine chain, RunSpec spec, LinkCall call, CancellationToken cancellation) {
    std::vector<EnginePtr> considered;
    for (const EnginePtr& link : chain.links())
        if (!spec.remoteOnly || link->isRemote()) considered.push_back(link);
    // A link can have stood down since the chain was built; it is skipped quietly.
    std::vector<EnginePtr> usable;
    for (const EnginePtr& link : considered)
        if (link->supports(spec.job) && !link->isStoodDown()) usable.push_back(link);

    if (usable.empty()) {
        if (spec.remoteOnly) throw LLMError::notLoaded();
        co_await warm(chain.warmFallback);
        co_return co_await call(chain.fallback, cancellation);
    }

    EnginePtr firstFailedLink;
    std::exception_ptr firstError;
    for (size_t i = 0; i < usable.size(); ++i) {
        const EnginePtr& link = usable[i];
        if (!link->isRemote()) co_await warm(chain.warmFallback);

        std::optional<QString> answer;
        std::exception_ptr error;
        try {
            answer = co_await call(link, cancellation);
        } catch (...) {
            error = std::current_exception();
        }

        if (!error) {
            attempted(chain, link);
            if (firstFailedLink)
                tellNotify(chain, JobFallbackEngine::servedByFallbackNotice(*firstFailedLink, firstError, *link));
            tellReport(chain, link->providerName());
            co_return std::move(*answer);
        }

        if (spec.remoteOnly) chain.remoteFailure->storeIfEmpty(error);
        if (errorAs<CancellationError>(error)) {
            attempted(chain, link);
            throw CancellationError();
        }
        if (const auto* llm = errorAs<LLMError>(error); llm && llm->fidelityNotice()) {
            // The link did answer; the caller deals with the rejected or partial wording.
            attempted(chain, link);
            tellReport(chain, link->providerName());
            std::rethrow_exception(error);
        }
        const auto* describing = errorAs<LinkFailureDescribing>(error);
        if (!describing || describing->countsAsAttempt()) attempted(chain, link);
        if (cancellation.isCancelled()) throw CancellationError();
        // Private: a command-line tool's error output can echo the user's words.
        Logger::model().error("{} engine failed ({}) — trying the next link", pub(spec.label),
                              priv(JobFallbackEngine::describe(error)));
        if (!firstFailedLink) {
            firstFailedLink = link;
            firstError = error;
        }

        if (i + 1 == usable.size()) {
            if (!spec.remoteOnly) {
                tellReport(chain, std::nullopt);
                tellNotify(chain, JobFallbackEngine::allFailedNotice(*firstFailedLink, firstError));
            }
            std::rethrow_exception(error);
        }
        co_await switched(chain.linkSwitched, link->providerName(), usable[i + 1]->providerName());
    }
    throw LLMError::notLoaded();  // not reached: the last link returns or throws
}

QCoro::Task<EnginePtr> leaveForFallback(JobFallbackEngine chain) {
    const std::vector<EnginePtr> remote = chain.remoteLinks();
    std::optional<QString> from = remote.empty() ? std::nullopt : remote.back()->providerName();
    co_await switched(chain.linkSwitched, std::move(from), chain.fallback->providerName());
    co_await warm(chain.warmFallback);
    co_return chain.fallback;
}

}  // namespace

void JobFallbackEngine::RemoteFailureCell::storeIfEmpty(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
}

std::exception_ptr JobFallbackEngine::RemoteFailureCell::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::vector<EnginePtr> JobFallbackEngine::links() const {
    std::vector<EnginePtr> out;
    out.reserve(alternates.size() + 2);
    out.push_back(primary);
    out.insert(out.end(), alternates.begin(), alternates.end());
    out.push_back(fallback);
    return out;
}

std::vector<EnginePtr> JobFallbackEngine::remoteLinks() const {
    std::vector<EnginePtr> out;
    for (const EnginePtr& link : links())
        if (link->isRemote() && link->supports(job)) out.push_back(link);
    return out;
}

QCoro::Task<bool> JobFallbackEngine::isLoaded() { return fallback->isLoaded(); }

QCoro::Task<void> JobFallbackEngine::load(QString modelID, LLMLoadProgressCallback progress,
                                         CancellationToken cancellation) {
    return fallback->load(std::move(modelID), std::move(progress), std::move(cancellation));
}

QCoro::Task<QString> JobFallbackEngine::process(QString text, LLMMode mode, QString customPrompt,
                                                std::optional<QString> outputLanguage,
                                                QList<StyleExample> styleExamples,
                                                QList<DictionaryTerm> dictionaryTerms,
                                                CancellationToken cancellation,
                                                std::optional<QString> inputLanguageOverride) {
    LinkCall call = [=](const EnginePtr& link, CancellationToken token) {
        return link->process(text, mode, customPrompt, outputLanguage, styleExamples, dictionaryTerms, token,
                             inputLanguageOverride);
    };
    return runChain(*this, {QStringLiteral("Dictation"), LLMJob::dictation, false}, std::move(call),
                    std::move(cancellation));
}

QCoro::Task<QString> JobFallbackEngine::summarize(QString text, QString systemPrompt, int maxTokens,
                                                  CancellationToken cancellation) {
    return summarizeSessionNotes(std::move(text), std::move(systemPrompt), maxTokens, job, std::move(cancellation));
}

QCoro::Task<QString> JobFallbackEngine::summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens,
                                                              LLMJob runJob, CancellationToken cancellation) {
    LinkCall call = [=](const EnginePtr& link, CancellationToken token) {
        return link->summarizeSessionNotes(text, systemPrompt, maxTokens, runJob, token);
    };
    return runChain(*this, {QStringLiteral("Session-notes"), runJob, false}, std::move(call), std::move(cancellation));
}

QCoro::Task<QString> JobFallbackEngine::summarizeOnRemoteLinks(QString text, QString systemPrompt, int maxTokens,
                                                               CancellationToken cancellation) {
    const LLMJob runJob = job;
    LinkCall call = [=](const EnginePtr& link, CancellationToken token) {
        return link->summarizeSessionNotes(text, systemPrompt, maxTokens, runJob, token);
    };
    return runChain(*this, {QStringLiteral("Session-notes (remote links)"), runJob, true}, std::move(call),
                    std::move(cancellation));
}

QCoro::Task<void> JobFallbackEngine::unload() { return fallback->unload(); }

bool JobFallbackEngine::isRemote() const { return primary->isRemote(); }
bool JobFallbackEngine::usesNetwork() const { return primary->usesNetwork(); }
std::optional<QString> JobFallbackEngine::providerName() const { return primary->providerName(); }

bool JobFallbackEngine::isAvailable() const {
    for (const EnginePtr& link : links())
        if (link->isAvailable()) return true;
    return false;
}

bool JobFallbackEngine::supports(LLMJob j) const {
    for (const EnginePtr& link : links())
        if (link->supports(j)) return true;
    return false;
}

QCoro::Task<EnginePtr> JobFallbackEngine::switchToFallback() { return leaveForFallback(*this); }

void JobFallbackEngine::noticeFallback(bool fallbackSucceeded) const {
    tellReport(*this, std::nullopt);
    const std::vector<EnginePtr> remote = remoteLinks();
    const EnginePtr& failed = remote.empty() ? primary : remote.front();
    std::exception_ptr error = remoteFailure->error();
    if (!error) error = std::make_exception_ptr(LLMError::notLoaded());
    tellNotify(*this, fallbackSucceeded ? servedByFallbackNotice(*failed, error, *fallback)
                                        : allFailedNotice(*failed, error));
}

JobFallbackEngine JobFallbackEngine::observingAttempts(LinkAttempted observer) const {
    JobFallbackEngine copy = *this;
    copy.linkAttempted = [previous = linkAttempted, observer = std::move(observer)](const QString& provider) {
        if (previous) previous(provider);
        if (observer) observer(provider);
    };
    copy.remoteFailure = std::make_shared<RemoteFailureCell>();
    return copy;
}

QString JobFallbackEngine::servedByFallbackNotice(const LLMEngineProtocol& failed, const std::exception_ptr& error,
                                                  const LLMEngineProtocol& serving) {
    const auto notice = noticeOf(error);
    if (notice && notice->kind() == LinkFailureNotice::Kind::message && !serving.isRemote()) return notice->text();
    const QString name = linkName(failed);
    const std::optional<QString> served = serving.providerName();
    if (saysNoUsableAnswer(error)) {
        return served ? QCoreApplication::translate("JobFallbackEngine", "%1 returned no usable answer — used %2 instead")
                            .arg(name, *served)
                      : QCoreApplication::translate("JobFallbackEngine",
                                                    "%1 returned no usable answer — used on-device instead")
                            .arg(name);
    }
    return served ? QCoreApplication::translate("JobFallbackEngine", "%1 unavailable — used %2 instead").arg(name, *served)
                  : QCoreApplication::translate("JobFallbackEngine", "%1 unavailable — used on-device instead").arg(name);
}

QString JobFallbackEngine::allFailedNotice(const LLMEngineProtocol& failed, const std::exception_ptr& error) {
    const QString name = linkName(failed);
    if (saysNoUsableAnswer(error))
        return QCoreApplication::translate("JobFallbackEngine",
                                           "%1 returned no usable answer — and the on-device fallback failed too")
            .arg(name);
    return QCoreApplication::translate("JobFallbackEngine", "%1 unavailable — and the on-device fallback failed too")
        .arg(name);
}

QString JobFallbackEngine::describe(const std::exception_ptr& error) {
    if (const auto* e = errorAs<std::exception>(error)) return QString::fromUtf8(e->what());
    return QStringLiteral("unknown error");
}

}  // namespace mb
