#include "llm/LLMJobRouter.h"

namespace mb {

LLMJobRouter::EnginePtr LLMJobRouter::engine(LLMJob job) const {
    EnginePtr baseEngine = base();
    if (!optedIn || !optedIn(job)) return baseEngine;
    EnginePtr first = accelerator ? accelerator() : nullptr;
    if (!first || !first->supports(job)) return baseEngine;

    std::vector<EnginePtr> candidates{first};
    // A dictation waits for one accelerator at most; other jobs may try them all.
    if (job != LLMJob::dictation && alternates)
        for (const EnginePtr& e : alternates())
            if (e && e->supports(job)) candidates.push_back(e);
    std::erase_if(candidates, [](const EnginePtr& e) { return e->isStoodDown(); });
    if (candidates.empty()) return baseEngine;

    auto chain = std::make_shared<JobFallbackEngine>();
    chain->job = job;
    chain->primary = candidates.front();
    chain->alternates.assign(candidates.begin() + 1, candidates.end());
    chain->fallback = std::move(baseEngine);
    chain->warmFallback = warmFallback;
    chain->notify = notify;
    chain->report = report;
    chain->linkSwitched = [](std::optional<QString>, std::optional<QString>) -> QCoro::Task<void> { co_return; };
    chain->linkAttempted = [](const QString&) {};
    return chain;
}

}  // namespace mb
