#pragma once

#include "runtimes/parakeet/ParakeetToolkit.h"

#include <QSemaphore>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace mb::test {

// A toolkit whose downloads, loads and transcriptions follow what the test sets, and which
// counts and records the calls. Its operations run on the engine's worker thread.
class FakeParakeetToolkit final : public ParakeetToolkit {
public:
    struct Transcription {
        size_t samples = 0;
        std::optional<ParakeetLanguage> hint;
    };

    // Set before use.
    std::atomic<bool> modelsPresent{false};
    std::vector<double> downloadFractions;
    std::optional<QString> downloadError;
    std::optional<QString> loadError;
    ParakeetRecognition recognition;
    // Thrown by the recogniser instead of answering: a toolkit failure or a cancellation.
    std::optional<QString> transcribeError;
    bool transcribeCancels = false;
    // When set, each download waits until the test releases it.
    QSemaphore* downloadGate = nullptr;

    std::atomic<int> downloads{0};
    std::atomic<int> loads{0};
    std::atomic<int> recognizersMade{0};

    std::optional<ParakeetRecognizerConfig> lastConfig() const {
        std::lock_guard lock(mutex_);
        return config_;
    }
    std::vector<Transcription> transcriptions() const {
        std::lock_guard lock(mutex_);
        return transcriptions_;
    }

    QString defaultModelsFolder(ParakeetModelVersion) const override { return QStringLiteral("/fake/parakeet-v3"); }
    bool modelsExist(const QString&, ParakeetModelVersion) const override { return modelsPresent; }

    QString downloadModels(const std::optional<QString>& folder, bool, ParakeetModelVersion,
                           const ParakeetProgress& progress) override {
        ++downloads;
        if (downloadGate) downloadGate->acquire();
        if (downloadError) throw ParakeetToolkitError(*downloadError);
        for (double f : downloadFractions) progress(f);
        return folder.value_or(defaultModelsFolder(ParakeetModelVersion::v3));
    }

    std::shared_ptr<ParakeetModelSet> loadModels(const QString&, ParakeetModelVersion, const ParakeetProgress&) override {
        ++loads;
        if (loadError) throw ParakeetToolkitError(*loadError);
        return std::make_shared<ParakeetModelSet>();
    }

    std::unique_ptr<ParakeetRecognizer> createRecognizer(const ParakeetRecognizerConfig& config) override {
        ++recognizersMade;
        {
            std::lock_guard lock(mutex_);
            config_ = config;
        }
        return std::make_unique<Recognizer>(*this);
    }

    std::unique_ptr<ParakeetDecoderState> makeDecoderState(int) override {
        return std::make_unique<ParakeetDecoderState>();
    }

private:
    class Recognizer final : public ParakeetRecognizer {
    public:
        explicit Recognizer(FakeParakeetToolkit& toolkit) : toolkit_(toolkit) {}
        void initialize(std::shared_ptr<ParakeetModelSet>) override {}
        ParakeetRecognition transcribe(const std::vector<float>& samples, ParakeetDecoderState&,
                                       std::optional<ParakeetLanguage> hint, const CancellationToken&) override {
            {
                std::lock_guard lock(toolkit_.mutex_);
                toolkit_.transcriptions_.push_back({samples.size(), hint});
            }
            if (toolkit_.transcribeCancels) throw CancellationError();
            if (toolkit_.transcribeError) throw ParakeetToolkitError(*toolkit_.transcribeError);
            return toolkit_.recognition;
        }

    private:
        FakeParakeetToolkit& toolkit_;
    };

    mutable std::mutex mutex_;
    std::optional<ParakeetRecognizerConfig> config_;
    std::vector<Transcription> transcriptions_;
};

}  // namespace mb::test
