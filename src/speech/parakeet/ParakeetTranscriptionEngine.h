#pragma once

#include "runtimes/parakeet/ParakeetToolkit.h"
#include "platform/async/EngineWorker.h"
#include "speech/TranscriptionEngineProtocol.h"

#include <QFuture>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mb {

// The Parakeet speech engine: the toolkit's version-3 transducer models behind the engine
// interface, one segment per call with word timings when they align. Serialises its own
// work on one worker thread; callers await it from a thread with an event loop.
class ParakeetTranscriptionEngine final : public TranscriptionEngineProtocol {
public:
    // The one model id of this engine; failed loads name it whatever variant was asked for.
    static const QString& modelID();
    // Codes for which the recogniser gets a language hint.
    static const QSet<QString>& hintedLanguageCodes();
    static ParakeetRecognizerConfig recognizerConfig();
    static constexpr int decoderLayers = 2;
    static constexpr float sampleRate = 16000;

    explicit ParakeetTranscriptionEngine(std::shared_ptr<ParakeetToolkit> toolkit = ParakeetToolkit::system());
    ~ParakeetTranscriptionEngine() override;

    QCoro::Task<QString> loadedModelVariant() override;
    QCoro::Task<bool> isLoaded() override;
    bool transcribesFromStart() const override { return true; }
    bool emitsPhraseHallucinations() const override { return false; }
    bool supportsLanguage(const QString& code) const override;
    QCoro::Task<void> downloadModel(QString variant, std::function<void(double)> progress,
                                    CancellationToken cancellation = {}) override;
    QCoro::Task<void> loadModel(QString variant) override;
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                                             std::vector<float> startTimes,
                                                             CancellationToken cancellation) override;

    // The segments that start no earlier than 0.1 s before the first start time; all of
    // them when there is none or it is not above 0.
    static std::vector<TranscribedSegment> dropSegmentsBefore(std::vector<TranscribedSegment> segments,
                                                              const std::vector<float>& startTimes);

private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<ParakeetModelSet> models;          // kept once read
        std::shared_ptr<ParakeetRecognizer> recognizer;    // kept once built, also after a failed reload
        QString loadedModelVariant;
        std::optional<QFuture<void>> loadTask;             // the load every caller joins
    };

    static void innerLoad(ParakeetToolkit& toolkit, State& state, const QString& variant);

    std::shared_ptr<ParakeetToolkit> toolkit_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    EngineWorker worker_;
};

}  // namespace mb
