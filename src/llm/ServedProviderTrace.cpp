#include "llm/ServedProviderTrace.h"

#include "core/CloudAccelerator.h"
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
        itself_ = engine->isRemote() ? ServedBy::provider(engine->providerName().value_or(QString())) : ServedBy::thisMac();
        engine_ = std::move(engine);
        return;
    }
    const std::weak_ptr<Records> weak = records_;
    auto traced = std::make_shared<JobFallbackEngine>(chain->observingAttempts([weak](const QString& provider) {
        const auto records = weak.lock();
        if (!records) return;
        std::lock_guard lock(records->mutex);
        if (!records->firstAttempt) records->firstAttempt = provider;
    }));
    traced->report = [previous = chain->report, weak](const std::optional<QString>& provider) {
        if (previous) previous(provider);
        const auto records = weak.lock();
        if (!records) return;
        std::lock_guard lock(records->mutex);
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
                                                            const std::optional<ServedBy>& serving) {
    if (!attempted) return std::nullopt;
    if (serving && serving->kind == ServedBy::Kind::provider && serving->name == *attempted) return std::nullopt;
    if (const auto tool = cloudAcceleratorFromProviderName(attempted)) return cloudAcceleratorDisplayName(*tool);
    return attempted;
}

QString ServedProviderTrace::resultNotUsedNote(const QString& name) {
    const QString shown = name.isEmpty() ? QCoreApplication::translate("ServedProviderTrace", "the cloud") : name;
    return QCoreApplication::translate("ServedProviderTrace", "Sent to %1 — result not used").arg(shown);
}

}  // namespace mb
