#pragma once

#include "platform/async/AsyncEvent.h"
#include "speech/TranscriptionEngineProtocol.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace mb::test {

// A speech engine whose downloads and loads follow what the test set, and which records
// the ids it was asked for. Everything runs on the calling (main) thread.
class ScriptedEngine final : public TranscriptionEngineProtocol {
public:
    // Fractions reported during each download, before it ends.
    std::vector<double> downloadProgress;
    std::exception_ptr downloadError;
    std::exception_ptr loadError;
    // When set, a download or a load waits for it (and then ends as scripted).
    std::shared_ptr<AsyncEvent> downloadGate;
    std::shared_ptr<AsyncEvent> loadGate;

    QStringList downloads;
    QStringList loads;
    // The progress callback of the last download, for reports that come late.
    std::function<void(double)> lastProgress;

    QCoro::Task<QString> loadedModelVariant() override { co_return QString(loaded_); }
    QCoro::Task<bool> isLoaded() override { co_return !loaded_.isEmpty(); }
    bool transcribesFromStart() const override { return false; }
    bool emitsPhraseHallucinations() const override { return false; }
    bool supportsLanguage(const QString&) const override { return true; }

    QCoro::Task<void> downloadModel(QString variant, std::function<void(double)> progress,
                                    CancellationToken cancellation) override {
        downloads << variant;
        lastProgress = progress;
        for (double f : downloadProgress)
            if (progress) progress(f);
        if (const std::shared_ptr<AsyncEvent> gate = downloadGate) co_await *gate;
        if (downloadError) std::rethrow_exception(downloadError);
        cancellation.throwIfCancelled();
        co_return;
    }

    QCoro::Task<void> loadModel(QString variant) override {
        loads << variant;
        if (const std::shared_ptr<AsyncEvent> gate = loadGate) co_await *gate;
        if (loadError) std::rethrow_exception(loadError);
        loaded_ = variant;
    }

    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float>, std::optional<QString>,
                                                             std::vector<float>, CancellationToken) override {
        co_return {};
    }

private:
    QString loaded_;
};

}  // namespace mb::test
