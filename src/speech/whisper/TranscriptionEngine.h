#pragma once

#include "runtimes/whisper/WhisperDecoding.h"
#include "speech/TranscriptionEngineProtocol.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace mb {

// The Whisper speech engine over our CPU Whisper runtime.
// Serialises its own work: transcriptions run one at a time on the engine's worker
// thread; a load creates its recogniser on a loader thread of its own, so a model switch
// never holds up a transcription, and a transcription keeps the recogniser it started
// with. Downloads run on the main thread. Every call may come from any thread that runs
// an event loop and resumes there; the engine must outlive its calls.
class TranscriptionEngine final : public TranscriptionEngineProtocol {
public:
    // What the engine needs of a loaded recogniser.
    class Recognizer {
    public:
        virtual ~Recognizer() = default;
        virtual std::vector<WhisperResult> transcribe(const std::vector<float>& samples,
                                                      const WhisperDecodingOptions& options,
                                                      const WhisperShouldContinue& shouldContinue) = 0;
    };
    // Creates and loads the recogniser of a complete variant folder, on the loader thread;
    // throws what the runtime throws.
    using RecognizerFactory = std::function<std::shared_ptr<Recognizer>(const QString& variantFolder)>;

    TranscriptionEngine();
    ~TranscriptionEngine() override;
    TranscriptionEngine(const TranscriptionEngine&) = delete;
    TranscriptionEngine& operator=(const TranscriptionEngine&) = delete;

    QCoro::Task<QString> loadedModelVariant() override;
    QCoro::Task<bool> isLoaded() override;
    bool transcribesFromStart() const override { return false; }
    bool emitsPhraseHallucinations() const override { return true; }
    bool supportsLanguage(const QString&) const override { return true; }
    QCoro::Task<void> downloadModel(QString variant, std::function<void(double)> progress,
                                    CancellationToken cancellation = {}) override;
    QCoro::Task<void> loadModel(QString variant) override;
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                                             std::vector<float> startTimes,
                                                             CancellationToken cancellation) override;

    // The decoding options of every transcription.
    static WhisperDecodingOptions decodingOptions(const std::optional<QString>& language,
                                                  const std::vector<float>& startTimes);
    // The runtime's recogniser.
    static std::shared_ptr<Recognizer> makeWhisperRecognizer(const QString& variantFolder);

    // Replaceable by tests.
    RecognizerFactory makeRecognizer = &TranscriptionEngine::makeWhisperRecognizer;
    std::function<QString()> downloadBase;  // the model storage base

private:
    std::shared_ptr<Recognizer> currentRecognizer() const;

    QThread worker_;
    QThread loader_;
    mutable std::mutex mutex_;
    std::shared_ptr<Recognizer> recognizer_;  // absent until a load succeeds; never cleared
    QString loadedModelVariant_;
};

}  // namespace mb
