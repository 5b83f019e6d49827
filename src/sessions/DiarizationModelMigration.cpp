#include "sessions/DiarizationModelMigration.h"

#include "models/ModelFileManager.h"
#include "models/ModelInfo.h"
#include "models/ModelManager.h"
#include "platform/async/CancellationToken.h"
#include "platform/log/Logger.h"
#include "sessions/DiarizationService.h"
#include "settings/AppSettings.h"

#include <QPointer>

#include <optional>

namespace mb {

QString DiarizationModelMigration::actionName(Action action) {
    switch (action) {
    case Action::none: return QStringLiteral("none");
    case Action::download: return QStringLiteral("download");
    case Action::verifyThenRemoveLegacy: break;
    }
    return QStringLiteral("verifyThenRemoveLegacy");
}

DiarizationModelMigration::Action DiarizationModelMigration::decide() const {
    const bool legacy = legacyFolderExists();
    const bool available = newModelAvailable();
    const bool enabled = diarizationEnabled();
    Action action = Action::none;
    if (enabled && legacy) action = available ? Action::verifyThenRemoveLegacy : Action::download;
    Logger::model().info("DiarizationModelMigration: legacy={} newAvailable={} enabled={} → {}", legacy, available,
                         enabled, pub(actionName(action)));
    return action;
}

QCoro::Task<bool> DiarizationModelMigration::waitUntilIdle() const {
    std::chrono::seconds waited{0};
    std::chrono::seconds next = firstPause;
    while (isBusy()) {
        if (waited >= waitBudget) {
            Logger::model().info("DiarizationModelMigration: app stayed busy — deferring to the next launch");
            co_return false;
        }
        co_await pause(next);
        waited += next;
        next = std::min(next * 2, longestPause);
    }
    co_return true;
}

QCoro::Task<DiarizationModelMigration::Outcome> DiarizationModelMigration::run() const {
    if (decide() == Action::none) co_return Outcome::nothingToDo;
    if (!co_await waitUntilIdle()) co_return Outcome::deferred;

    switch (decide()) {
    case Action::none: co_return Outcome::nothingToDo;
    case Action::verifyThenRemoveLegacy: {
        Logger::model().info("DiarizationModelMigration: verifying Nemotron 3 Diarization (prepareModels)");
        std::optional<QString> error;
        try {
            co_await verify();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (error) {
            Logger::model().error("DiarizationModelMigration: prepareModels failed — keeping the legacy folder: {}",
                                  pubRedacted(*error));
            co_return Outcome::verifyFailed;
        }
        break;
    }
    case Action::download: {
        Logger::model().info("DiarizationModelMigration: legacy diarizer found, Nemotron 3 Diarization missing — "
                             "downloading in the background (~{} MB)",
                             long(downloadSizeGB * 1024));
        if (!co_await download()) {
            Logger::model().error(
                "DiarizationModelMigration: download failed — keeping the legacy folder, retrying next launch");
            co_return Outcome::downloadFailed;
        }
        if (!co_await waitUntilIdle()) co_return Outcome::deferred;
        switch (decide()) {
        case Action::none: co_return Outcome::nothingToDo;
        case Action::download:
            Logger::model().error(
                "DiarizationModelMigration: download finished but the model probe still fails — keeping the legacy folder");
            co_return Outcome::downloadFailed;
        case Action::verifyThenRemoveLegacy:
            Logger::model().info("DiarizationModelMigration: the download already loaded Nemotron 3 Diarization — no verify load");
            break;
        }
        break;
    }
    }

    if (!co_await waitUntilIdle()) co_return Outcome::deferred;
    try {
        removeLegacy();
    } catch (const std::exception& e) {
        Logger::model().error("DiarizationModelMigration: removing the legacy folder failed: {}",
                              pubRedacted(QString::fromUtf8(e.what())));
        co_return Outcome::removeFailed;
    }
    Logger::model().info("DiarizationModelMigration: Nemotron 3 Diarization loaded — legacy speaker-diarization folder removed");
    co_return Outcome::completed;
}

QCoro::Task<void> DiarizationModelMigration::livePause(std::chrono::seconds duration) {
    co_await cancellableSleep(duration, CancellationToken());
}

DiarizationModelMigration DiarizationModelMigration::live(ModelManager& models, AppSettings& settings,
                                                          std::function<bool()> isBusy) {
    QPointer<ModelManager> manager(&models);
    DiarizationModelMigration m;
    m.legacyFolderExists = [manager] {
        return manager && ModelFileManager::itemExists(manager->locations().retiredDiarizerFolder());
    };
    m.newModelAvailable = [manager] { return manager && manager->diarizationProbe(); };
    m.diarizationEnabled = [&settings] { return settings.diarizationEnabled(); };
    m.download = [manager]() -> QCoro::Task<bool> {
        if (!manager) co_return false;
        const ModelInfo entry = ModelInfo::diarizationModel();
        const bool done = co_await manager->downloadAndWait(entry);
        co_return done && manager && !manager->downloadFailures().contains(entry.id);
    };
    m.verify = []() -> QCoro::Task<void> {
        DiarizationService service;
        co_await service.prepareModels();
    };
    m.removeLegacy = [manager] {
        if (manager) manager->deleteDiarizationModelFolder();
    };
    m.isBusy = std::move(isBusy);
    m.pause = &DiarizationModelMigration::livePause;
    m.downloadSizeGB = ModelInfo::diarizationModel().sizeGB;
    return m;
}

}  // namespace mb
