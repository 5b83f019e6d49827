#pragma once

// What the Speech & Text tests share: settings in a file of their own, a model manager over
// a temporary root whose downloads a test scripts, and the page in the settings window.
#include "GeneralTestSupport.h"
#include "models/ModelManager.h"
#include "models/ModelManagerTestSupport.h"
#include "platform/async/AsyncClock.h"
#include "settings_window/ModelsTab.h"

#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace mb::test {

// Holds a scripted download on its own thread until the test opens the gate (polled, so the
// download resumes where it runs); a cancelled download ends with CancellationError.
using Gate = std::shared_ptr<std::atomic<bool>>;
inline Gate gate() { return std::make_shared<std::atomic<bool>>(false); }
inline QCoro::Task<void> passGate(Gate g, CancellationToken token) {
    while (!g->load()) {
        const bool elapsed = co_await cancellableSleep(std::chrono::milliseconds(20), token);
        if (!elapsed) throw CancellationError();
    }
}

struct ModelsPage {
    SettingsFile file;
    QTemporaryDir root;
    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
    std::shared_ptr<std::atomic<bool>> diarizerOnDisk = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<ModelManager> manager;
    ManualAsyncClock clock;

    ModelsPage() {
        ModelManager::Setup setup;
        setup.locations = temporaryLocations(root.path());
        setup.downloader = downloader;
        setup.diarizationProbe = [on = diarizerOnDisk] { return on->load(); };
        setup.computeDiskUsage = [](const QSet<QString>& ids) { return QStringLiteral("%1 models").arg(ids.size()); };
        manager = std::make_unique<ModelManager>(std::move(setup));
    }
    AppSettings& settings() { return *file.settings; }

    ModelsTab::Options options(quint64 memoryGiB = 16) const {
        ModelsTab::Options o;
        o.installedMemory = memoryGiB * 1073741824ULL;
        o.clock = clock.clock();
        o.detect = [] { return CloudAcceleratorDetection{}; };
        return o;
    }
    // The Whisper file that makes a variant count as downloaded.
    QString whisperFile(const QString& id) const {
        const QString name = id == QStringLiteral("openai_whisper-small") ? QStringLiteral("ggml-small.bin")
                                                                          : QStringLiteral("ggml-large-v3-turbo.bin");
        return ModelManager::whisperVariantFolder(manager->locations().modelsBase, id) + QLatin1Char('/') + name;
    }
};

}  // namespace mb::test
