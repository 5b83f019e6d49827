#pragma once

#include "llm/JobFallbackEngine.h"

#include <functional>
#include <memory>
#include <vector>

namespace mb {

// Decides per job, at the moment of the request, which engine serves it: the on-device
// engine alone, or a chain that tries the user's accelerator first. The callbacks answer
// from the language-model manager's state at each call, so one router stays valid while
// settings change. engine(for:) runs on the main thread.
struct LLMJobRouter {
    using EnginePtr = std::shared_ptr<LLMEngineProtocol>;

    std::function<EnginePtr()> base;                        // the on-device engine, last link of every chain
    std::function<EnginePtr()> accelerator;                 // the selected command-line engine, or null
    std::function<std::vector<EnginePtr>()> alternates;     // the other accelerator engines, in order
    std::function<bool(LLMJob)> optedIn;                    // the user opted this job into the accelerator
    JobFallbackEngine::WarmFallback warmFallback;           // readies the on-device engine (main thread)
    JobFallbackEngine::Notify notify;                       // shows one notice (any thread)
    JobFallbackEngine::Report report;                       // who served; none means this computer (any thread)

    // The base engine itself, or a new chain; nothing is cached.
    EnginePtr engine(LLMJob job) const;
};

}  // namespace mb
