// Times the model manager's presence refresh (it runs on the main thread) and its disk-usage
// measurement with every catalogue model on disk, several hub revisions per language model
// and 10,000 files in all.
#include "models/ModelLocations.h"
#include "models/ModelManager.h"
#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "runtimes/whisper/WhisperVariant.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mb;

namespace {

class IdleDownloader : public ModelDownloading {
public:
    bool isOnline() const override { return true; }
    qint64 availableDiskSpace() const override { return 0; }
    QCoro::Task<void> download(ModelInfo, ModelDownloadProgress, CancellationToken) override { co_return; }
};

// Counts calls to writeFile rather than distinct paths; the fill loop in main() stops on it.
int filesWritten = 0;

// Creates the parent folders first, because QFile::open does not make missing ones. The call is
// counted even if the open fails, so the fill loop still ends on a full or read-only disk.
void writeFile(const QString& path, qint64 size = 16) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(size, 'x'));
    ++filesWritten;
}

// Four files per snapshot. With one plain folder and four revisions, a language model gets 5 × 4 =
// 20 files before the filler blobs.
void writeSnapshot(const QString& folder) {
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(name));
}

// Takes a copy, since sorting reorders the values. The vector must not be empty. For an even count
// it returns the upper middle: of 200 runs, index 100, the 101st smallest.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    // Every path lies under the temporary folder, so models in the user's real home are neither
    // read nor changed, and the tree goes away with root.
    const ModelLocations l = ModelLocations::inHome(root.path() + QStringLiteral("/home"));

    QList<ModelInfo> llms = ModelInfo::llmModels();
    llms << ModelInfo::translationModels();
    for (const ModelInfo& m : llms) {
        writeSnapshot(l.modelsBase + QStringLiteral("/models/") + m.id);
        const QString hub = l.hfCacheDir + QLatin1Char('/') + ModelLocations::hubFolderName(m.id);
        for (int r = 0; r < 4; ++r) writeSnapshot(hub + QStringLiteral("/snapshots/rev%1").arg(r));
    }
    for (const ModelInfo& m : ModelInfo::whisperModels()) {
        // The plain folder and the hub revisions must use this same file name.
        const QString file = QString::fromStdString(whisperModelFileName(m.id.toStdString()));
        writeFile(ModelManager::whisperVariantFolder(l.modelsBase, m.id) + QLatin1Char('/') + file);
        for (int r = 0; r < 4; ++r) writeFile(l.whisperHubSnapshots() + QStringLiteral("/rev%1/").arg(r) + file);
    }
    writeFile(l.toolkitModelsFolder + QStringLiteral("/parakeet-tdt-0.6b-v3/") + CpuParakeetToolkit::fileName());
    writeFile(l.diarizationModelDir + QStringLiteral("/model.gguf"));
    // The rest of the 10,000 files: shards and blobs spread over the language models' folders.
    for (int i = 0; filesWritten < 10000; ++i) {
        // Deals files out to the models in turn, which needs a non-empty list. The number i keeps
        // names unique while i % 37 picks the subfolder: i = 40 writes blobs/3/40.
        const ModelInfo& m = llms[i % llms.size()];
        const QString hub = l.hfCacheDir + QLatin1Char('/') + ModelLocations::hubFolderName(m.id);
        writeFile(hub + QStringLiteral("/blobs/%1/%2").arg(i % 37).arg(i), 64);
    }

    ModelManager::Setup setup;
    // Copies the locations, so l stays usable for computeDiskUsage after setup is moved away.
    setup.locations = l;
    setup.downloader = std::make_shared<IdleDownloader>();
    ModelManager manager(std::move(setup));

    std::vector<double> refresh;
    for (int i = 0; i < 200; ++i) {
        // Each refresh gets its own timer, because the worst run is reported next to the median.
        QElapsedTimer t;
        t.start();
        manager.refreshDownloadedModels(false);
        refresh.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Read after the refreshes. The union makes partly present models count towards disk usage
    // too.
    const QSet<QString> ids = manager.downloadedModels() | manager.incompleteModels();
    const ModelFileManager files = ModelFileManager::standard();
    std::vector<double> usage;
    QString text;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        text = l.computeDiskUsage(ids, files);
        usage.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("models on disk: %lld downloaded, %lld incomplete; files: %d\n", qint64(manager.downloadedModels().size()),
                qint64(manager.incompleteModels().size()), filesWritten);
    std::printf("refreshDownloadedModels (main thread): median %.3f ms, worst %.3f ms over %zu runs (target < 5 ms)\n",
                medianMs(refresh), *std::max_element(refresh.begin(), refresh.end()), refresh.size());
    std::printf("computeDiskUsage: median %.2f ms over %zu runs -> %s\n", medianMs(usage), usage.size(),
                text.toUtf8().constData());
    return 0;
}
