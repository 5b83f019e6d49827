/*
 * Notes which provider a job tried first and which one served it, by hooking into the engine that
 * runs the job. A fallback chain is copied with two callbacks that write to shared records, and
 * the getters read those under the same lock. Any other engine has its provider settled at
 * construction, so its records stay empty.
 */
#include "llm/ServedProviderTrace.h"

#include "llm/JobFallbackEngine.h"

#include <QCoreApplication>

#include <mutex>

namespace mb {

struct ServedProviderTrace::Records {
    mutable std::mutex mutex;
    std::optional<ServedBy> reported;
    std::optional<QString> firstAttempt;
};

ServedProviderTrace::ServedProviderTrace(EnginePtr engine) : records_(std::make_shared<Records>()) {
    const auto chain = std::dynamic_pointer_cast<JobFallbackEngine>(engine);
    if (!chain) {
        // Read before the move below empties the pointer; the engine must not be null. A remote
        // engine without a provider name is recorded with an empty one.
        itself_ = engine->isRemote() ? ServedBy::provider(engine->providerName().value_or(QString())) : ServedBy::thisMac();
        engine_ = std::move(engine);
        return;
    }
    // The callbacks hold the records weakly, so an engine that outlives the trace neither keeps
    // them alive nor writes to them.
    const std::weak_ptr<Records> weak = records_;
    auto traced = std::make_shared<JobFallbackEngine>(chain->observingAttempts([weak](const QString& provider) {
        const auto records = weak.lock();
        if (!records) return;
        std::lock_guard lock(records->mutex);
        // Later attempts leave the first name in place.
        if (!records->firstAttempt) records->firstAttempt = provider;
    }));
    traced->report = [previous = chain->report, weak](const std::optional<QString>& provider) {
        // The chain's own report runs before the lock is taken, so it can call reported() without
        // deadlock.
        if (previous) previous(provider);
        const auto records = weak.lock();
        if (!records) return;
        std::lock_guard lock(records->mutex);
        // No provider in the report means the job was served on this machine.
        records->reported = provider ? ServedBy::provider(*provider) : ServedBy::thisMac();
    };
    engine_ = std::move(traced);
}

std::optional<ServedBy> ServedProviderTrace::reported() const {
    std::lock_guard lock(records_->mutex);
    return records_->reported;
}

std::optional<QString> ServedProviderTrace::firstAttempt() const {
    std::lock_guard lock(records_->mutex);
    return records_->firstAttempt;
}

std::optional<QString> ServedProviderTrace::acceleratorName(const std::optional<QString>& attempted,
                                                            const ServedBy& serving) {
    // With "OpenAI" tried, serving by "OpenAI" gives nothing, while serving by any other name
    // gives "Codex".
    if (!attempted || *attempted == serving.name) return std::nullopt;
    if (*attempted == QLatin1String("OpenAI")) return QCoreApplication::translate("ServedProviderTrace", "Codex");
    if (*attempted == QLatin1String("Anthropic")) return QCoreApplication::translate("ServedProviderTrace", "Claude Code");
    return attempted;
}

QString ServedProviderTrace::resultNotUsedNote(const QString& provider) {
    const QString name = provider.isEmpty() ? QCoreApplication::translate("ServedProviderTrace", "the cloud") : provider;
    return QCoreApplication::translate("ServedProviderTrace", "Sent to %1 — result not used").arg(name);
}

}  // namespace mb
