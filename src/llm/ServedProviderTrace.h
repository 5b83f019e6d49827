#pragma once

#include "core/ServedBy.h"
#include "llm/LLMEngineProtocol.h"

#include <memory>
#include <optional>

namespace mb {

// Wraps the engine of one job and records who served it and which provider was tried
// first. Made on the main thread; the records are written under a lock from whatever
// thread the job runs on and read after it.
class ServedProviderTrace {
public:
    using EnginePtr = std::shared_ptr<LLMEngineProtocol>;

    // A chain is replaced by a copy that records attempts and reports; any other engine
    // is used unchanged and recorded as its own provider.
    explicit ServedProviderTrace(EnginePtr engine);

    // The engine to run the job on.
    const EnginePtr& engine() const { return engine_; }
    // The provider the chain reported as serving.
    std::optional<ServedBy> reported() const;
    // The first remote provider the chain actually tried.
    std::optional<QString> firstAttempt() const;
    // The provider of an engine that is not a chain.
    const std::optional<ServedBy>& itself() const { return itself_; }

    // The name of the accelerator that was tried but did not serve: none when nothing was
    // tried or the one tried served; "Codex" for OpenAI, "Claude Code" for Anthropic.
    static std::optional<QString> acceleratorName(const std::optional<QString>& attempted, const ServedBy& serving);
    // "Sent to <provider> — result not used"; "the cloud" stands in for an empty name.
    static QString resultNotUsedNote(const QString& provider);

private:
    struct Records;
    EnginePtr engine_;
    std::shared_ptr<Records> records_;
    std::optional<ServedBy> itself_;
};

}  // namespace mb
