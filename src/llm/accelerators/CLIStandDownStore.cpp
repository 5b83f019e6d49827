/*
 * Keeps one notice per provider name behind a mutex, so that a failure recorded by one engine is
 * seen by others using the same store.
 */
#include "llm/accelerators/CLIStandDownStore.h"

namespace mb {

CLIStandDownStore& CLIStandDownStore::shared() {
    static CLIStandDownStore store;
    return store;
}

bool CLIStandDownStore::hasNotice(const std::optional<QString>& providerName) const {
    if (!providerName) return false;
    std::lock_guard lock(mutex_);
    return notices_.contains(*providerName);
}

std::optional<QString> CLIStandDownStore::notice(const QString& providerName) const {
    std::lock_guard lock(mutex_);
    const auto it = notices_.constFind(providerName);
    if (it == notices_.cend()) return std::nullopt;
    return it.value();
}

void CLIStandDownStore::record(const QString& notice, const QString& providerName) {
    std::lock_guard lock(mutex_);
    // Test and insert share one lock; otherwise two threads failing together could both find no
    // entry, and the later notice would replace the first.
    if (!notices_.contains(providerName)) notices_.insert(providerName, notice);
}

}  // namespace mb
