#include "llm/MemoryPressureCoordinator.h"

#include "platform/log/Logger.h"
#include "platform/memory/LinuxMemoryPressureSource.h"
#include "platform/system/ProcessInfo.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <cmath>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("MemoryPressureCoordinator", text); }

constexpr auto kDebounce = std::chrono::seconds(30);
constexpr auto kRecheckDelay = std::chrono::seconds(5);
constexpr auto kFirstReloadDelay = std::chrono::seconds(90);
constexpr auto kRetryDelay = std::chrono::seconds(120);
constexpr double kUnknownModelSizeGB = 2.8;
constexpr quint64 kBannerMemoryLimitBytes = 8ull << 30;
constexpr double kSmallModelSizeGB = 2.0;
constexpr int kReloadsBeforeHardwareNotice = 2;
constexpr double kFallbackLightestSizeGB = 1.2;

// At most one task of a kind: cancels the one in the slot and puts a fresh token there.
CancellationToken replaceTask(std::optional<CancellationToken>& slot) {
    if (slot) slot->cancel();
    slot = CancellationToken();
    return *slot;
}

QString toastDeferred() { return tr("LLM will unload after recording — low memory"); }

}  // namespace

MemoryPressureCoordinator::MemoryPressureCoordinator(StatusManager& status, AppSettings& settings)
    : physicalMemoryBytes([] { return ProcessInfo::physicalMemory(); }),
      catalogueModels([] { return ModelInfo::llmModels() + ModelInfo::translationModels(); }),
      generalModels([] { return ModelInfo::generalLLMModels(); }),
      makePressureSource([] {
          return std::make_unique<LinuxMemoryPressureSource>(&MemoryPressureCoordinator::lowMemoryThresholdMB);
      }),
      status_(status),
      settings_(settings),
      pressureTracker_(std::make_unique<MemoryPressureTracker>(settings.defaults(), [this] { return clock.now(); })) {}

MemoryPressureCoordinator::~MemoryPressureCoordinator() {
    *alive_ = false;
    stop();
}

quint64 MemoryPressureCoordinator::lowMemoryThresholdMB(quint64 totalMB) {
    if (totalMB >= 17920) return 3584;
    if (totalMB >= 7680) return totalMB / 5;
    return 1536;
}

QString MemoryPressureCoordinator::loadedModel() const { return getLoadedLLMModel ? getLoadedLLMModel() : QString(); }

bool MemoryPressureCoordinator::isBusy() const { return (isBusyCheck && isBusyCheck()) || modelUseCount_ > 0; }

void MemoryPressureCoordinator::endModelUse() {
    modelUseCount_ = std::max(0, modelUseCount_ - 1);
    if (modelUseCount_ > 0) return;
    if (isBusyCheck && isBusyCheck()) return;
    if (pendingMemoryUnload_) {
        pendingMemoryUnload_ = false;
        unloadForMemory();
    }
}

void MemoryPressureCoordinator::startMonitoring() {
    if (memoryPressureSource_) return;
    memoryPressureSource_ = makePressureSource();
    memoryPressureSource_->start([this](PressureLevel level) { logPressureEvent(level); });
    Logger::memory().info("Memory pressure monitoring started");
}

void MemoryPressureCoordinator::logPressureEvent(PressureLevel level) {
    // On the source's thread: measure and log only, then carry the event to the main thread.
    const MemoryInfo info = measureNow();
    if (level == PressureLevel::critical)
        Logger::memory().error("Memory CRITICAL — app: {}MB, available: {}MB, used: {}%", info.appFootprintMB,
                               info.availableMB, pub(info.usedPercentText()));
    else
        Logger::memory().error("Memory WARNING — app: {}MB, available: {}MB, used: {}%", info.appFootprintMB,
                               info.availableMB, pub(info.usedPercentText()));
    std::shared_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        qApp, [this, alive, level, info] {
            if (*alive) handleMemoryPressure(level, info);
        },
        Qt::QueuedConnection);
}

void MemoryPressureCoordinator::stop() {
    // The source joins its thread, so no event arrives after this.
    if (memoryPressureSource_) memoryPressureSource_->cancel();
    memoryPressureSource_.reset();
    for (std::optional<CancellationToken>* task : {&autoReloadTask_, &unloadTask_, &delayedRecheckTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
}

void MemoryPressureCoordinator::ignore(const QString& reason) {
    Logger::memory().info("Memory pressure ignored — {}", pub(reason));
    updateMemoryBanner();
}

void MemoryPressureCoordinator::handleMemoryPressure(PressureLevel level, const MemoryInfo& info) {
    const MemoryPressureTracker::Date now = clock.now();
    MemoryPressureTracker::recordEvent({now, level, info.availableMB});
    const QString loaded = loadedModel();
    const bool busy = isBusy();
    if (loaded.isEmpty()) return ignore(QStringLiteral("LLM not loaded"));
    const quint64 threshold = lowMemoryThresholdMB(info.totalMB);
    if (info.availableMB > threshold)
        return ignore(QStringLiteral("%1MB available > %2MB threshold").arg(info.availableMB).arg(threshold));
    if (const auto& last = pressureTracker_->lastUnloadDate(); last && now - *last < kDebounce) {
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
        return ignore(QStringLiteral("debounced — last unload %1s ago").arg(since));
    }
    if (busy) {
        Logger::memory().error("Memory pressure: deferring LLM unload until recording finishes");
        pendingMemoryUnload_ = true;
        status_.showToast(toastDeferred());
        return;
    }
    if (level == PressureLevel::critical) {
        Logger::memory().error("Memory pressure CRITICAL: unloading LLM immediately");
        unloadForMemory();
        return;
    }
    Logger::memory().error("Memory pressure WARNING: re-checking RAM in {}s", qint64(kRecheckDelay.count()));
    recheckAfterDelay(kRecheckDelay, replaceTask(delayedRecheckTask_));
}

QCoro::Task<void> MemoryPressureCoordinator::recheckAfterDelay(std::chrono::seconds delay, CancellationToken cancelled) {
    std::shared_ptr<bool> alive = alive_;
    const bool slept = co_await clock.sleepUntil(clock.now() + delay, cancelled);
    if (!slept) {
        Logger::memory().info(
            "Memory pressure re-check cancelled — expected during shutdown or new pressure event");
        co_return;
    }
    if (!*alive || cancelled.isCancelled()) co_return;
    const MemoryInfo info = measureNow();
    if (info.availableMB <= lowMemoryThresholdMB(info.totalMB) && !loadedModel().isEmpty()) {
        if (isBusy()) {
            pendingMemoryUnload_ = true;
            status_.showToast(toastDeferred());
        } else {
            unloadForMemory();
        }
        co_return;
    }
    Logger::memory().info("Memory recovered after delay — skipping unload ({}MB available)", info.availableMB);
}

void MemoryPressureCoordinator::unloadForMemory() {
    MemoryInfo::log(QStringLiteral("before LLM unload"));
    if (cancelBackgroundLLMTask) cancelBackgroundLLMTask();
    status_.setLlmLoading(false);
    status_.setLlmProgress(std::nullopt);
    status_.setLlmProgressDetail(std::nullopt);
    const CancellationToken token = replaceTask(unloadTask_);
    std::shared_ptr<bool> alive = alive_;
    QTimer::singleShot(0, qApp, [this, alive, token] {
        if (*alive && !token.isCancelled()) runUnload(token);
    });
}

QCoro::Task<void> MemoryPressureCoordinator::runUnload(CancellationToken cancelled) {
    std::shared_ptr<bool> alive = alive_;
    if (unloadLLM) co_await unloadLLM();
    if (!*alive || cancelled.isCancelled()) co_return;
    if (setLoadedLLMModel) setLoadedLLMModel(QString());
    lastUnloadWasForMemory = true;
    if (settings_.llmMode() != LLMMode::raw) {
        status_.setLlmUnavailable(true);
        status_.setLlmUnavailableReason(tr("Unloaded due to low memory"));
        status_.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(),
                                             tr("Language model unloaded — low memory. Output stays unprocessed.")});
    }
    status_.showToast(tr("LLM unloaded — low memory"));
    status_.appendBackendLog(QStringLiteral("LLM unloaded due to memory pressure."));
    MemoryInfo::log(QStringLiteral("after LLM unload"));
    pressureTracker_->recordUnload();
    updateMemoryBanner();
    scheduleAutoReload(kFirstReloadDelay);
}

void MemoryPressureCoordinator::scheduleAutoReload(std::chrono::milliseconds delay) {
    const CancellationToken token = replaceTask(autoReloadTask_);
    lastScheduledAutoReloadDelay_ = delay;
    runAutoReload(delay, token);
}

QCoro::Task<void> MemoryPressureCoordinator::runAutoReload(std::chrono::milliseconds delay, CancellationToken cancelled) {
    std::shared_ptr<bool> alive = alive_;
    const bool slept = co_await clock.sleepUntil(clock.now() + delay, cancelled);
    if (!slept || !*alive || cancelled.isCancelled()) co_return;
    co_await attemptAutoReload();
}

QCoro::Task<void> MemoryPressureCoordinator::attemptAutoReload() {
    lastScheduledAutoReloadDelay_.reset();
    if (!loadedModel().isEmpty()) {
        Logger::memory().info("Auto-reload stopped — LLM is loaded again");
        co_return;
    }
    if (settings_.llmMode() == LLMMode::raw) {
        Logger::memory().info("Auto-reload stopped — current mode does not require an LLM");
        co_return;
    }
    if (isBusy()) {
        Logger::memory().info("Auto-reload deferred — recording/processing in flight, retrying in {}s",
                              qint64(kRetryDelay.count()));
        scheduleAutoReload(kRetryDelay);
        co_return;
    }
    const double remaining = pressureTracker_->nextReloadDelay(clock.now());
    if (remaining > 0) {
        Logger::memory().info("Auto-reload backing off — {}s left after {} attempt(s)", qint64(remaining),
                              pressureTracker_->reloadAttemptCount());
        scheduleAutoReload(std::chrono::milliseconds(qint64(std::ceil(remaining * 1000))));
        co_return;
    }
    const MemoryInfo info = memoryInfoProvider();
    const quint64 needed = requiredMemoryMB();
    if (needed < info.availableMB) {
        pressureTracker_->recordReloadAttempt();
        Logger::memory().info("Auto-reloading LLM — {}MB available, {}MB needed, attempt {}", info.availableMB, needed,
                              pressureTracker_->reloadAttemptCount());
        status_.showToast(tr("Reloading language model..."));
        if (startBackgroundLLMLoad) startBackgroundLLMLoad();
        scheduleAutoReload(MemoryPressureTracker::backoff(pressureTracker_->reloadAttemptCount()));
        co_return;
    }
    Logger::memory().info("Auto-reload skipped — {}MB available < {}MB needed, retrying in {}s", info.availableMB,
                          needed, qint64(kRetryDelay.count()));
    updateMemoryBanner();
    scheduleAutoReload(kRetryDelay);
}

std::optional<ModelInfo> MemoryPressureCoordinator::selectedModel() const {
    const QString id = settings_.activeLLMModel();
    for (const ModelInfo& model : catalogueModels())
        if (model.id == id) return model;
    return std::nullopt;
}

quint64 MemoryPressureCoordinator::requiredMemoryMB() const {
    const std::optional<ModelInfo> model = selectedModel();
    const double sizeGB = model ? model->sizeGB : kUnknownModelSizeGB;
    return quint64(std::floor(sizeGB * 1024)) + 1500;
}

void MemoryPressureCoordinator::updateMemoryBanner() {
    if (status_.memoryRecommendation()) return;
    if (status_.memoryRecommendationDismissed()) return;
    if (settings_.defaults().boolValue(QStringLiteral("memoryBannerPermanentlyDismissed")).value_or(false)) return;
    if (physicalMemoryBytes() > kBannerMemoryLimitBytes) return;
    const std::optional<ModelInfo> selected = selectedModel();
    if (selected && selected->sizeGB <= kSmallModelSizeGB) {
        if (pressureTracker_->reloadAttemptCount() < kReloadsBeforeHardwareNotice) return;
        status_.setMemoryRecommendation(MemoryRecommendation{
            MemoryRecommendation::Kind::hardwareInsufficient,
            tr("8 GB RAM is tight for on-device LLM — try a smaller model")});
        return;
    }
    const double heavyGB = selected ? selected->sizeGB : kUnknownModelSizeGB;
    QString lightestName = tr("a lighter model");
    QString lightestId;
    double lightestGB = kFallbackLightestSizeGB;
    bool found = false;
    for (const ModelInfo& model : generalModels()) {
        if (found && model.sizeGB >= lightestGB) continue;
        found = true;
        lightestName = model.name;
        lightestId = model.id;
        lightestGB = model.sizeGB;
    }
    const double saving = heavyGB - lightestGB;
    // Advice to switch to the model in use, or to one no lighter, would be wrong.
    if ((selected && found && lightestId == selected->id) || saving <= 0) return;
    status_.setMemoryRecommendation(MemoryRecommendation{
        MemoryRecommendation::Kind::switchToLightweight,
        tr("Try %1 — uses %2 GB less RAM").arg(lightestName, QLocale().toString(saving, 'f', 1))});
}

}  // namespace mb
