// The accelerator side of LLMManager: the consented selection, the reconcile that probes
// the tools off the main thread, the chain, the opt-in rule, the stand-down banner and
// the per-job router.
#include "llm/LLMManager.h"

#include "platform/async/BackgroundPool.h"
#include "platform/log/Logger.h"
#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>

namespace mb {

namespace {

std::optional<QString> providerTitleOf(const std::optional<QString>& providerName) {
    const auto provider = cloudAcceleratorFromProviderName(providerName);
    return provider ? std::optional<QString>(cloudAcceleratorProviderTitle(*provider)) : std::nullopt;
}

}  // namespace

std::optional<LLMManager::ConsentedSelection> LLMManager::consentedAccelerator() const {
    const auto chosen = settings_.cloudAccelerator();
    if (!chosen || !isConsentCurrent(consentDateOf(settings_, *chosen))) return std::nullopt;
    ConsentedSelection selection{*chosen, {*chosen}};
    for (CloudAccelerator other : allCloudAccelerators())
        if (other != *chosen && isConsentCurrent(consentDateOf(settings_, other))) selection.providers.append(other);
    return selection;
}

std::optional<LLMManager::ConsentedSelection> LLMManager::resolveAccelerator() {
    ++acceleratorGeneration_;
    settings_.migrateCodexSessionNotesOptIn();
    refreshStandDownBanner();
    if (auto selection = consentedAccelerator()) return selection;
    acceleratorEngines_.clear();
    status_.setAcceleratorProviderLabel(std::nullopt);
    status_.setAcceleratorEngineActive(false);
    return std::nullopt;
}

LLMManaging::ReconcileTask LLMManager::scheduleAcceleratorReconcile() {
    const auto selection = resolveAccelerator();
    if (!selection) return nullptr;
    return startReconcile(*selection);
}

LLMManaging::ReconcileTask LLMManager::startReconcile(const ConsentedSelection& selection) {
    auto task = std::make_shared<QCoro::Task<void>>(reconcile(
        QPointer<LLMManager>(this), std::make_shared<const ConsentedSelection>(selection), acceleratorProbe,
        acceleratorGeneration_));
    pendingAcceleratorReconcile_ = task;
    return task;
}

QCoro::Task<void> LLMManager::reconcile(QPointer<LLMManager> self, std::shared_ptr<const ConsentedSelection> selection,
                                        AcceleratorProbe probe, int generation) {
    // Each probe may block for its time-out; the main thread keeps serving meanwhile. The job
    // and its future are named: a capturing temporary inside the co_await expression is
    // destroyed twice by this compiler.
    auto job = [providers = selection->providers, probe] {
        AvailabilityTable found;
        for (CloudAccelerator p : providers) found[p] = probe(p);
        return found;
    };
    QFuture<AvailabilityTable> probing = startOnPool(backgroundPool(), std::move(job));
    const AvailabilityTable table = co_await awaitPoolFuture(probing);
    // A later resolution, a changed selection or shutdown makes this result stale.
    if (!self || self->acceleratorGeneration_ != generation) co_return;
    if (self->consentedAccelerator() != *selection) co_return;
    self->rebuildAcceleratorChain(selection->chosen, selection->providers, table);
}

void LLMManager::onAcceleratorSettingsChanged() {
    if (const auto selection = resolveAccelerator()) {
        // A withdrawn tool leaves the chain now, not after the probes.
        std::vector<EnginePtr> kept;
        for (const EnginePtr& e : acceleratorEngines_) {
            const auto provider = cloudAcceleratorFromProviderName(e->providerName());
            if (provider && selection->providers.contains(*provider)) kept.push_back(e);
        }
        if (kept.size() != acceleratorEngines_.size()) applyChain(std::move(kept));
        startReconcile(*selection);
    }
    acceleratorWatch_.arm();
}

void LLMManager::rebuildAcceleratorChain(CloudAccelerator chosen, const QList<CloudAccelerator>& providers,
                                         const AvailabilityTable& table) {
    std::vector<EnginePtr> engines;
    for (CloudAccelerator provider : providers) {
        const auto found = table.find(provider);
        const AcceleratorAvailability availability = found != table.end() ? found->second : AcceleratorAvailability{};
        if (EnginePtr engine = makeAcceleratorEngine(provider, availability)) {
            engines.push_back(std::move(engine));
        } else if (provider == chosen) {
            Logger::api().error("Selected accelerator {}: CLI missing or signed out — not in the chain",
                                pub(cloudAcceleratorRawValue(provider)));
        }
    }
    const qint64 count = qint64(engines.size());
    applyChain(std::move(engines));
    if (count > 0)
        Logger::api().info("Cloud accelerator active (provider={}, engines={})", pub(cloudAcceleratorRawValue(chosen)),
                           count);
    else
        Logger::api().error("Cloud accelerator requested but no CLI usable — staying on-device");
}

void LLMManager::applyChain(std::vector<EnginePtr> engines) {
    acceleratorEngines_ = std::move(engines);
    if (acceleratorEngines_.empty()) {
        status_.setAcceleratorProviderLabel(std::nullopt);
        status_.setAcceleratorEngineActive(false);
        return;
    }
    status_.setAcceleratorEngineActive(true);
    status_.setAcceleratorProviderLabel(providerTitleOf(acceleratorEngines_.front()->providerName()));
}

LLMManager::EnginePtr LLMManager::makeAcceleratorEngine(CloudAccelerator provider,
                                                        const AcceleratorAvailability& availability) const {
    if (!availability.isUsable || !availability.binaryPath || !acceleratorEngineMaker) return nullptr;
    return acceleratorEngineMaker(provider, availability, llmEngine_);
}

bool LLMManager::isAcceleratorActive() const {
    return consentedCloudAccelerator(settings_).has_value() && !acceleratorEngines_.empty();
}

bool LLMManager::isOptedIn(LLMJob job) const {
    const auto chosen = consentedCloudAccelerator(settings_);
    if (!chosen) return false;
    if (job != LLMJob::dictation) return true;
    if (acceleratorEngines_.empty()) return false;
    return acceleratorEngines_.front()->providerName() == cloudAcceleratorProviderName(*chosen) &&
           settings_.acceleratorDictationEnabled();
}

QString LLMManager::standDownMessage(CloudAccelerator provider) {
    return QCoreApplication::translate("LLMManager", "Murmurbridge skips %1 until you restart it.")
        .arg(cloudAcceleratorDisplayName(provider));
}

std::optional<ActionBanner> LLMManager::standDownNotice(std::optional<CloudAccelerator> provider) const {
    if (!provider) return std::nullopt;
    const QString name = cloudAcceleratorProviderName(*provider);
    const auto notice = standDownLookup ? standDownLookup(name) : std::nullopt;
    if (!notice) return std::nullopt;
    return ActionBanner{ActionBanner::Kind::acceleratorStoodDown(name),
                        *notice + QLatin1Char(' ') + standDownMessage(*provider)};
}

void LLMManager::refreshStandDownBanner() {
    const auto wanted = standDownNotice(consentedCloudAccelerator(settings_));
    if (const auto& shown = status_.actionBanner(); shown && shown->kind.is(ActionBanner::Kind::Case::acceleratorStoodDown)) {
        if (shown == wanted) return;
        status_.setActionBanner(std::nullopt);
    }
    // Another kind of banner is never replaced, and a dismissed one stays away for the run.
    if (!wanted || status_.actionBanner() || status_.dismissedStandDownHints().contains(wanted->kind.data())) return;
    status_.setActionBanner(wanted);
}

std::shared_ptr<LLMJobRouter> LLMManager::makeJobRouter() {
    QPointer<LLMManager> self(this);
    QPointer<StatusManager> status(&status_);
    auto router = std::make_shared<LLMJobRouter>();
    router->base = [self, makeEngine = makeEngine_]() -> EnginePtr {
        return self ? self->llmEngine_ : makeEngine();
    };
    router->accelerator = [self]() -> EnginePtr {
        return self && !self->acceleratorEngines_.empty() ? self->acceleratorEngines_.front() : nullptr;
    };
    router->alternates = [self] {
        if (!self || self->acceleratorEngines_.size() < 2) return std::vector<EnginePtr>{};
        return std::vector<EnginePtr>(self->acceleratorEngines_.begin() + 1, self->acceleratorEngines_.end());
    };
    router->optedIn = [self](LLMJob job) { return self && self->isOptedIn(job); };
    router->warmFallback = [self]() -> QCoro::Task<void> {
        if (self) co_await self->waitForOnDeviceReadiness(std::chrono::seconds(180));
    };
    router->notify = [self, status](const QString& notice) {
        QMetaObject::invokeMethod(
            qApp,
            [self, status, notice] {
                if (status) status->showToast(notice);
                if (self) self->refreshStandDownBanner();
            },
            Qt::QueuedConnection);
    };
    router->report = [status](const std::optional<QString>& provider) {
        QMetaObject::invokeMethod(
            qApp, [status, provider] { if (status) status->setAcceleratorProviderLabel(providerTitleOf(provider)); },
            Qt::QueuedConnection);
    };
    return router;
}

}  // namespace mb
