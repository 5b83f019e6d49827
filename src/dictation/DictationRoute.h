#pragma once

#include "llm/LLMEngineProtocol.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace mb {

// What the engine chain of one text pass said while it ran: its notices in order of
// arrival and the first remote provider that failed. Written by the chain's callbacks,
// which may run on other threads; thread-safe, the lock held only to copy or store.
class DictationRouteLog {
public:
    struct State {
        QStringList notices;
        std::optional<QString> failedRemote;
    };

    void appendNotice(const QString& notice);
    // The first failure wins.
    void noteFailedRemote(const QString& provider);
    State state() const;

private:
    mutable std::mutex mutex_;
    State state_;
};

// The language-model route of one text pass: the engine (normally a chain) and its log.
struct DictationRoute {
    std::shared_ptr<LLMEngineProtocol> engine;
    std::shared_ptr<DictationRouteLog> log;
};

}  // namespace mb
