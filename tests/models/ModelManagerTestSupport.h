#pragma once

#include "models/ModelDownloading.h"
#include "models/ModelLocations.h"
#include "models/ModelManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <functional>
#include <mutex>

namespace mb::test {

// A download back end whose answers a test sets: online, free space, and what each
// download does (by default it waits until it is cancelled). Keeps the progress callback of
// the last download so that a test can report through it.
class ScriptedDownloader : public ModelDownloading {
public:
    using Script = std::function<QCoro::Task<void>(ModelInfo, ModelDownloadProgress, CancellationToken)>;

    bool isOnline() const override { return online.load(); }
    qint64 availableDiskSpace() const override { return freeBytes.load(); }
    QCoro::Task<void> download(ModelInfo model, ModelDownloadProgress progress, CancellationToken cancellation) override {
        ++calls;
        {
            std::lock_guard lock(mutex);
            lastProgress = progress;
        }
        if (script) {
            co_await script(model, progress, cancellation);
            co_return;
        }
        co_await cancellation.cancelled();
        throw CancellationError();
    }
    ModelDownloadProgress progress() {
        std::lock_guard lock(mutex);
        return lastProgress;
    }

    std::atomic<bool> online{true};
    std::atomic<qint64> freeBytes{std::numeric_limits<qint64>::max()};
    std::atomic<int> calls{0};
    Script script;  // set before the first download

private:
    std::mutex mutex;
    ModelDownloadProgress lastProgress;
};

// Separate folders for every root below one temporary folder, laid out as on a real home.
inline ModelLocations temporaryLocations(const QString& root) { return ModelLocations::inHome(root + QStringLiteral("/home")); }

inline void writeModelFile(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
}

// Runs the event loop until the condition holds (or a generous safety limit passes).
inline bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

inline const ModelInfo& catalogueModel(const QString& id) {
    static const QList<ModelInfo> all = ModelInfo::allModels();
    for (const ModelInfo& m : all)
        if (m.id == id) return m;
    throw std::runtime_error("no such catalogue model");
}

}  // namespace mb::test
