/*
 * Joins the speech manager and the language-model manager through one busy test, one reload task
 * and one backend observer. An engine or model change reaches scheduleSpeechReload, whose task
 * drains a deferred switch once the application is idle; drainPendingReloads works off what was
 * put aside while it was busy. The callbacks must be wired before start and startObserving,
 * because model changes and switches run through them. Coroutines and closures hold this object
 * through a QPointer, since it may be destroyed while they are suspended.
 */
#include "speech/manager/EngineManager.h"

#include "llm/LLMManager.h"
#include "llm/MemoryInfo.h"
#include "platform/log/Logger.h"
#include "platform/words/PlatformWords.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/manager/SpeechEngineChoice.h"

#include <QCoreApplication>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace mb {

// Owns the speech manager alone but shares the language-model manager, so a coroutine can keep the
// latter alive across an await. Status and settings are held by reference and must outlive this
// object.
EngineManager::EngineManager(StatusManager& status, AppSettings& settings, std::unique_ptr<STTManager> sttManager,
                             std::shared_ptr<LLMManaging> llmManager, QObject* parent)
    : QObject(parent),
      logMemory([](const QString& label) { MemoryInfo::log(label); }),
      status_(status),
      settings_(settings),
      sttManager_(std::move(sttManager)),
      llmManager_(std::move(llmManager)) {}

EngineManager::~EngineManager() {
    // Only signals the running reload; its coroutine checks its QPointer before it touches this
    // object again.
    if (reloadTask_) reloadTask_->cancellation.cancel();
}

std::shared_ptr<LLMEngineProtocol> EngineManager::makeOnDeviceLLMEngine(AppSettings& settings) {
    return LLMManager::makeOnDeviceEngine(settings);
}

QString EngineManager::cloudRetirementNotice() {
    // The placeholder is filled in after translation, so a translation may place it anywhere in
    // the sentence.
    return QCoreApplication::translate("EngineManager",
                                       "Cloud processing with your own API key has been retired. Text now runs on "
                                       "%1 — optionally via Codex or Claude Code.")
        .arg(PlatformWords::thisComputer());
}

bool EngineManager::isBusy() const {
    // An injected test replaces the status test completely. Otherwise launching counts as busy, so
    // a model change during the first load is deferred, while an error status counts as idle and
    // lets a new choice load at once.
    if (isBusyCheck) return isBusyCheck();
    const AppStatus& s = status_.status();
    return s.is(AppStatus::Case::launching) || s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing);
}

// --- The one replaceable reload task ----------------------------------------------------

QCoro::Task<void> EngineManager::runReload(QPointer<EngineManager> self, Work work, CancellationToken cancellation,
                                           bool drainSwitchAfter) {
    // A task of its own on the main thread: it starts once the caller has stored it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    // Nobody awaits this task, so an error that left it would go unnoticed; it is logged here and
    // the drain below still gets its turn.
    try {
        co_await work(cancellation);
    } catch (const std::exception& e) {
        Logger::model().error("Scheduled reload ended with an error: {}", pubRedacted(QString::fromUtf8(e.what())));
    } catch (...) {
        Logger::model().error("Scheduled reload ended with an error");
    }
    // A replaced task leaves the deferred switch to the newer one.
    if (drainSwitchAfter && !cancellation.isCancelled() && self && !self->isBusy() && self->backendObserver_)
        self->backendObserver_->drainDeferredSwitch();
}

void EngineManager::replaceReloadTask(Work work, bool drainSwitchAfter) {
    // The old task is cancelled before its handle is dropped. If B replaces A, A finds its token
    // cancelled and skips the drain, and B does it when it ends.
    if (reloadTask_) reloadTask_->cancellation.cancel();
    reloadTask_.reset();
    CancellationToken cancellation;
    auto task = std::make_shared<QCoro::Task<void>>(
        runReload(QPointer<EngineManager>(this), std::move(work), cancellation, drainSwitchAfter));
    reloadTask_ = ReloadTask{cancellation, std::move(task)};
}

// An engine change during a speech reload is deferred because the application is launching, so
// this kind of task drains the switch at its end.
void EngineManager::scheduleSpeechReload(Work work) { replaceReloadTask(std::move(work), true); }

// Leaves a deferred switch pending for a later speech reload or drainPendingReloads.
void EngineManager::scheduleReload(Work work) { replaceReloadTask(std::move(work), false); }

// --- Wiring and launch -------------------------------------------------------------------

void EngineManager::wireCallbacks() {
    // The language-model manager is shared and may outlive this object, so the closures check the
    // pointer; once it is gone they report idle and not loaded.
    const QPointer<EngineManager> self(this);
    const auto busy = [self] { return self && self->isBusy(); };
    sttManager_->isBusyProvider = busy;
    llmManager_->setIsBusyProvider(busy);
    sttManager_->scheduleReload = [self](Work work) {
        if (self) self->scheduleSpeechReload(std::move(work));
    };
    llmManager_->setIsWhisperModelLoaded([self] { return self && self->isSpeechModelLoaded(); });
}

QCoro::Task<void> EngineManager::start(std::function<void()> restartLaunch, CancellationToken cancellation) {
    // Stored before the monitor starts, because a network report may call it. A rerun of this
    // sequence is fine with the monitor, which is created only if there is none.
    sttManager_->restartLaunch = std::move(restartLaunch);
    sttManager_->startNetworkMonitor();
    llmManager_->startMemoryPressureMonitoring();
    if (logMemory) logMemory(QStringLiteral("app start"));
    if (settings_.llmMode() != LLMMode::raw) llmManager_->startBackgroundLoad();
    co_await sttManager_->loadModel(cancellation);
}

void EngineManager::startObserving() {
    sttManager_->armModelWatch();
    llmManager_->observeAcceleratorSettings();

    // Read before the assignment below destroys the old observer and its flag. The new one takes
    // the family in effect now as its starting point, so it would not notice the earlier change by
    // itself.
    const bool carried = backendObserver_ && backendObserver_->pendingTranscriptionSwitch();
    const QPointer<EngineManager> self(this);
    backendObserver_ = std::make_unique<BackendSwitchObserver>(settings_, status_, [self] {
        if (self) self->sttManager_->switchEngine();
    });
    backendObserver_->start();
    if (!carried) return;
    if (!isBusy())
        sttManager_->switchEngine();
    else
        // Still busy: the new observer keeps the switch for the next drain instead of losing it.
        backendObserver_->setPendingTranscriptionSwitch(true);
}

void EngineManager::showCloudRetirementNoticeIfNeeded() {
    settings_.migrateRetiredCloudBackends();
    settings_.removeRetiredKeys();
    // An unset flag means that no notice is due.
    if (!settings_.defaults().boolValue(AppSettings::byokRetirementNoticePendingKey).value_or(false)) return;
    if (status_.actionBanner()) return;  // the flag stays: the notice comes at a later start
    status_.setActionBanner(ActionBanner{ActionBanner::Kind::cloudBackendRetired(), cloudRetirementNotice()});
}

// --- Before a capture ----------------------------------------------------------------------

QCoro::Task<void> EngineManager::prepareForMode(RecordingMode mode) {
    if (mode == RecordingMode::talk) {
        llmManager_->loadIfNeeded();
        co_return;
    }
    const QPointer<EngineManager> self(this);
    // Awaited so that the wanted speech model is tried before the capture. A failed load shows in
    // the status, and the summary warm-up follows all the same.
    co_await sttManager_->reloadIfModelChanged();
    if (self) prepareForMeetingPromotion();
}

QCoro::Task<void> EngineManager::warmUpForSessionSummary(std::weak_ptr<LLMManaging> llm,
                                                         LLMManaging::ReconcileTask reconcile) {
    // The locked pointer keeps the manager alive during the warm-up; if it is already gone,
    // nothing happens.
    if (const std::shared_ptr<LLMManaging> manager = llm.lock()) co_await manager->warmUpForSessionSummary(reconcile);
}

void EngineManager::prepareForMeetingPromotion() {
    LLMManaging::ReconcileTask reconcile = llmManager_->scheduleAcceleratorReconcile();
    // Runs on by itself; nobody waits for the warm-up.
    warmUpForSessionSummary(llmManager_, std::move(reconcile));
}

QCoro::Task<MeetingSummaryLLMReadiness> EngineManager::summaryReadiness() {
    // The local copy keeps the manager alive across both awaits, and no member is read after it.
    const std::shared_ptr<LLMManaging> llm = llmManager_;
    if (LLMManaging::ReconcileTask reconcile = llm->pendingAcceleratorReconcile()) {
        try {
            co_await *reconcile;
        } catch (...) {
            // The reconcile reports its own failures; readiness is read from the state it left.
        }
    }
    if (llm->isAcceleratorActive()) co_return MeetingSummaryLLMReadiness::ready();
    co_return co_await llm->onDeviceReadiness();
}

// --- Deferred work and quit ------------------------------------------------------------------

QCoro::Task<void> EngineManager::drainPendingReloads() {
    const QPointer<EngineManager> self(this);
    MemoryPressureCoordinating& coordinator = llmManager_->pressureCoordinator();
    const bool pendingMemoryUnload = coordinator.pendingMemoryUnload();
    // With a pending unload and two uses still counted, nothing is unloaded, the flag stays set
    // and the language-model reload below waits too.
    if (pendingMemoryUnload && coordinator.modelUseCount() == 0) {
        coordinator.setPendingMemoryUnload(false);
        coordinator.unloadForMemory();
    }

    if (sttManager_->pendingWhisperReload()) {
        // Cleared before the await, so that a model change arriving during the reload can set it
        // again.
        sttManager_->setPendingWhisperReload(false);
        // The flag stands for a speech reload in general: the engine in effect now decides which
        // one runs.
        if (effectiveSTTEngine(settings_) == STTEngineType::parakeet)
            co_await sttManager_->reloadParakeetModel();
        else
            co_await sttManager_->reloadWhisperModel();
        if (!self) co_return;
    }

    // While a memory unload is pending, carried out or not, a model reload waits for a later drain.
    if (!pendingMemoryUnload && llmManager_->pendingLLMReload()) {
        llmManager_->setPendingLLMReload(false);
        llmManager_->reloadModel();
    }

    // Comes last because a switch schedules a speech reload as a separate task, which could
    // otherwise overlap the one awaited above.
    if (backendObserver_) backendObserver_->drainDeferredSwitch();
}

// Stops the sources of new work first, then the background load, and clears the accelerator
// engines last.
void EngineManager::shutdown() {
    sttManager_->cancelNetworkMonitor();
    llmManager_->pressureCoordinator().stop();
    llmManager_->cancelBackgroundLoad(QStringLiteral("shutdown"));
    llmManager_->setAcceleratorGeneration(llmManager_->acceleratorGeneration() + 1);
    llmManager_->clearAcceleratorEngines();
}

}  // namespace mb
