#pragma once

#include "models/ModelManagerTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace mb::test {

// Lets queued work of the main thread run.
inline void spinEvents(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (t.elapsed() < ms);
}

// The shared objects of a first run: fresh settings, the status, and a model manager over
// temporary folders whose downloads run until the test lets them end (or cancels them).
struct OnboardingWorld {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    QTemporaryDir dir;
    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
    std::shared_ptr<std::atomic<int>> release = std::make_shared<std::atomic<int>>(0);  // 1 ends well, 2 fails
    std::unique_ptr<ModelManager> models;

    OnboardingWorld() {
        status.announce = [](const QString&, int) {};
        downloader->script = [release = release](ModelInfo, ModelDownloadProgress, CancellationToken t) -> QCoro::Task<void> {
            while (release->load() == 0) {
                if (t.isCancelled()) throw CancellationError();
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            if (release->load() == 2) throw std::runtime_error("transfer broke off");
        };
        ModelManager::Setup setup;
        setup.locations = temporaryLocations(dir.path());
        setup.downloader = downloader;
        setup.diarizationProbe = [] { return false; };
        setup.computeDiskUsage = [](const QSet<QString>&) { return QStringLiteral("0 MB"); };
        models = std::make_unique<ModelManager>(std::move(setup));
    }
    OnboardingWorld(const OnboardingWorld&) = delete;
    OnboardingWorld& operator=(const OnboardingWorld&) = delete;
    // A download the case left running is cancelled here and ends before the manager goes:
    // a run still waiting when its thread stops would never finish.
    ~OnboardingWorld() {
        const QList<std::shared_ptr<ModelDownloadTask>> tasks = models->downloadTasks().values();
        for (const QString& id : models->downloadTasks().keys()) models->cancelDownload(id);
        waitUntil([&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->isFinished(); }); });
        models.reset();
    }

    // Puts the Whisper variant's files where the storage looks for them.
    void placeWhisperModel(const QString& variant) {
        const QString folder = ModelManager::whisperVariantFolder(models->locations().modelsBase, variant);
        for (const std::string& f : whisperVariantFiles(variant.toStdString()))
            writeModelFile(folder + u'/' + QString::fromStdString(f));
        models->refreshDownloadedModels(false);
    }
    bool finishDownloads(int how = 1) {
        release->store(how);
        return waitUntil([&] { return models->downloadingModels().isEmpty(); });
    }
};

// How many log lines so far hold the fragment.
inline int logCount(const LogCapture& log, const QString& fragment) {
    int n = 0;
    for (const LogEntry& e : log.entries())
        if (e.message.contains(fragment)) ++n;
    return n;
}

}  // namespace mb::test
