#include "llm/LLMManager.h"

#include "llm/LLMEngine.h"
#include "llm/LLMError.h"
#include "llm/MemoryInfo.h"
#include "llm/ModelIntegrityError.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QPointer>

#include <QCoreApplication>
#include <QLocale>

namespace mb {

LLMManager::LLMManager(StatusManager& status, AppSettings& settings, EngineFactory makeEngine, QObject* parent)
    : QObject(parent),
      status_(status),
      settings_(settings),
      makeEngine_(std::move(makeEngine)),
      llmEngine_(makeEngine_()),
      coordinator_(status, settings),
      activeModelWatch_(&settings, &AppSettings::activeLLMModelChanged, this, [this] { onActiveModelChanged(); }),
      modeWatch_(&settings, &AppSettings::llmModeChanged, this, [this] { applyModeChange(); }),
      acceleratorWatch_(&settings, &AppSettings::consentedCloudAcceleratorChanged, this,
                        [this] { onAcceleratorSettingsChanged(); }) {}

LLMManager::LLMManager(StatusManager& status, AppSettings& settings, std::shared_ptr<LLMEngineProtocol> injected,
                       QObject* parent)
    : LLMManager(
          status, settings,
          injected ? EngineFactory([injected] { return injected; })
                   : EngineFactory([&settings] { return makeOnDeviceEngine(settings); }),
          parent) {}

std::shared_ptr<LLMEngineProtocol> LLMManager::makeOnDeviceEngine(AppSettings& settings) {
    return std::make_shared<LLMEngine>([&settings]() -> QCoro::Task<std::optional<QString>> {
        co_return settings.mainThreadInputLanguage();
    });
}

void LLMManager::startMemoryPressureMonitoring() {
    if (!coordinator_.isMonitoring()) coordinator_.startMonitoring();
}

void LLMManager::observeAcceleratorSettings() {
    activeModelWatch_.arm();
    modeWatch_.arm();
    scheduleAcceleratorReconcile();
    acceleratorWatch_.arm();
}

QString LLMManager::noLocalModelText() {
    return QCoreApplication::translate("LLMManager", "No local language model loaded — download a model in Settings.");
}

void LLMManager::wirePressureCoordinator() {
    QPointer<LLMManager> self(this);
    coordinator_.unloadLLM = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        std::shared_ptr<LLMEngineProtocol> engine = self->llmEngine_;
        co_await engine->unload();
    };
    coordinator_.getLoadedLLMModel = [self] { return self ? self->loadedLLMModel_ : QString(); };
    coordinator_.setLoadedLLMModel = [self](const QString& id) {
        if (self) self->loadedLLMModel_ = id;
    };
    coordinator_.isBusyCheck = [self] { return self ? self->isBusy_() : false; };
    coordinator_.cancelBackgroundLLMTask = [self] {
        if (self) self->cancelBackgroundLoad(QStringLiteral("memory pressure"));
    };
    coordinator_.startBackgroundLLMLoad = [self] {
        if (self) self->startBackgroundLoad();
    };
}

void LLMManager::endModelUse() { coordinator_.endModelUse(); }

void LLMManager::startBackgroundLoad() {
    const QString model = settings_.activeLLMModel();
    if (loadingLLMModel_ && backgroundLLMTask_) {
        if (*loadingLLMModel_ == model) {
            Logger::model().info("LLM background load SKIP — already loading {}", pub(model));
            return;
        }
        cancelBackgroundLoad(QStringLiteral("model changed ") + *loadingLLMModel_ + QStringLiteral(" → ") + model);
    }
    Logger::model().info("LLM background load START — {}", pub(model));
    if (backgroundLLMTask_) backgroundLLMTask_->cancel();
    backgroundLLMTask_.reset();
    loadingLLMModel_ = model;
    coordinator_.lastUnloadWasForMemory = false;
    if (unavailableLLMModel_ != model) {
        status_.setLlmUnavailable(false);
        status_.setLlmUnavailableReason(QString());
    }
    status_.setLlmLoading(true);
    status_.setLlmProgress(std::nullopt);
    status_.setLlmProgressDetail(QCoreApplication::translate("LLMManager", "Preparing language model..."));
    CancellationToken token;
    backgroundLLMTask_ = token;
    QPointer<LLMManager> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, model, token] {
            if (self) self->runBackgroundLoad(model, token);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> LLMManager::runBackgroundLoad(QString model, CancellationToken cancellation) {
    if (cancellation.isCancelled()) co_return;
    QPointer<LLMManager> self(this);
    MemoryInfo::log(QStringLiteral("before LLM load"));
    status_.setLlmProgressDetail(QCoreApplication::translate("LLMManager", "Loading language model into memory..."));
    // Reports may come from any thread; each is carried to the main thread on its own, and one
    // that arrives after its load ended changes nothing.
    LLMLoadProgressCallback onProgress = [self, cancellation](const LLMLoadProgress& progress) {
        QMetaObject::invokeMethod(
            qApp,
            [self, cancellation, progress] {
                if (self && !cancellation.isCancelled() && self->backgroundLLMTask_ &&
                    self->loadingLLMModel_)
                    self->reportLoadProgress(progress);
            },
            Qt::QueuedConnection);
    };
    std::shared_ptr<LLMEngineProtocol> engine = llmEngine_;
    std::exception_ptr failure;
    try {
        co_await engine->load(model, onProgress, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || cancellation.isCancelled()) co_return;
    if (!failure) {
        loadedLLMModel_ = model;
        unavailableLLMModel_.reset();
        status_.setLlmUnavailable(false);
        status_.setLlmUnavailableReason(QString());
        status_.setLlmProgressDetail(QCoreApplication::translate("LLMManager", "Language model ready"));
        status_.appendBackendLog(QStringLiteral("LLM model loaded successfully."));
        onModelLoaded();
        MemoryInfo::log(QStringLiteral("after LLM load"));
        readyIfLaunching(true);
    } else {
        QString reason;
        bool unsupported = false;
        try {
            std::rethrow_exception(failure);
        } catch (const LLMError& e) {
            unsupported = e.kind() == LLMError::Kind::modelNotFound;
            reason = e.errorDescription();
        } catch (const ModelIntegrityError& e) {
            reason = e.errorDescription();
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            reason = QStringLiteral("unknown error");
        }
        if (unsupported) {
            // Names the model that failed, not whatever the setting says by now.
            Logger::model().error("LLMEngine.load() FAILED — unsupported model type: {}", pub(model));
            status_.appendBackendLog(QStringLiteral("LLM model type not supported by current runtime"));
            reason = QCoreApplication::translate(
                "LLMManager", "Model type not supported by current runtime. Try a different model in Settings.");
        } else {
            Logger::model().error("LLMEngine.load() FAILED — {}", pubRedacted(reason));
            status_.appendBackendLog(QStringLiteral("LLM load failed (non-fatal): ") + reason);
        }
        unavailableLLMModel_ = model;
        status_.setLlmUnavailable(true);
        status_.setLlmUnavailableReason(reason);
        status_.setActionBanner(ActionBanner{
            ActionBanner::Kind::llmUnavailable(),
            QCoreApplication::translate("LLMManager", "Language model not loaded — output stays unprocessed")});
        readyIfLaunching(false);
    }
    status_.setLlmLoading(false);
    status_.setLlmProgress(std::nullopt);
    status_.setLlmProgressDetail(std::nullopt);
    if (loadingLLMModel_ == model) {
        loadingLLMModel_.reset();
        backgroundLLMTask_.reset();
    }
}

void LLMManager::readyIfLaunching(bool logReady) {
    if (!status_.status().is(AppStatus::Case::launching) || !isWhisperLoaded_()) return;
    if (status_.launchPhase() != LaunchPhase::ready) status_.setLaunchPhase(LaunchPhase::ready);
    status_.setStatus(AppStatus::ready());
    if (logReady)
        status_.appendBackendLog(QStringLiteral("Ready! Hold ") + settings_.hotkeyName() + QStringLiteral(" to dictate."));
}

void LLMManager::reportLoadProgress(const LLMLoadProgress& progress) {
    status_.setLlmProgress(progress.fractionCompleted);
    QString detail = QCoreApplication::translate("LLMManager", "Downloading LLM: ") +
                     QLocale().formattedDataSize(progress.completedUnits, 1, QLocale::DataSizeSIFormat);
    if (progress.totalUnits >= 1)
        detail += QStringLiteral(" / ") + QLocale().formattedDataSize(progress.totalUnits, 1, QLocale::DataSizeSIFormat);
    status_.setLlmProgressDetail(detail);
}

bool LLMManager::needsLoad() const {
    return loadedLLMModel_ != settings_.activeLLMModel() || loadedLLMModel_.isEmpty();
}

void LLMManager::loadIfNeeded() {
    if (settings_.llmMode() == LLMMode::raw) return;
    if (needsLoad()) startBackgroundLoad();
}

void LLMManager::ensureLoadStarted() {
    if (needsLoad()) startBackgroundLoad();
}

void LLMManager::reloadModel() {
    if (settings_.llmMode() != LLMMode::raw) {
        status_.appendBackendLog(QStringLiteral("Reloading LLM model: ") + settings_.activeLLMModel());
        if (status_.status().is(AppStatus::Case::ready) && status_.launchPhase() != LaunchPhase::loadingLLM)
            status_.setLaunchPhase(LaunchPhase::loadingLLM);
        startBackgroundLoad();
    }
    activeModelWatch_.arm();
}

void LLMManager::onActiveModelChanged() {
    if (settings_.activeLLMModel() == loadedLLMModel_) return activeModelWatch_.arm();
    if (isBusy_()) {
        pendingLLMReload_ = true;
        return activeModelWatch_.arm();
    }
    reloadModel();
}

void LLMManager::applyModeChange() {
    if (settings_.llmMode() == LLMMode::raw) {
        cancelBackgroundLoad(QStringLiteral("llmMode no longer requires an LLM"));
        status_.setLlmLoading(false);
        status_.setLlmProgress(std::nullopt);
        status_.setLlmProgressDetail(std::nullopt);
        status_.setLlmUnavailable(false);
        status_.setLlmUnavailableReason(QString());
        QPointer<LLMManager> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->unloadForRawMode(); }, Qt::QueuedConnection);
    } else if (needsLoad()) {
        if (status_.status().is(AppStatus::Case::ready) && status_.launchPhase() != LaunchPhase::loadingLLM)
            status_.setLaunchPhase(LaunchPhase::loadingLLM);
        startBackgroundLoad();
    }
    modeWatch_.arm();
}

QCoro::Task<void> LLMManager::unloadForRawMode() {
    if (settings_.llmMode() != LLMMode::raw) co_return;
    QPointer<LLMManager> self(this);
    std::shared_ptr<LLMEngineProtocol> engine = llmEngine_;
    co_await engine->unload();
    if (!self) co_return;
    loadedLLMModel_.clear();
    if (settings_.llmMode() == LLMMode::raw) status_.appendBackendLog(QStringLiteral("LLM unloaded (raw mode)."));
    else startBackgroundLoad();
}

void LLMManager::cancelBackgroundLoad(const QString& reason) {
    if (backgroundLLMTask_) {
        Logger::model().info("LLM background load CANCEL — {}", pub(reason));
        backgroundLLMTask_->cancel();
    }
    backgroundLLMTask_.reset();
    loadingLLMModel_.reset();
}

}  // namespace mb
