#include "speech/parakeet/ParakeetTranscriptionEngine.h"

#include "platform/log/Logger.h"
#include "core/SpeechLanguage.h"
#include "speech/parakeet/ParakeetWordAligner.h"
#include "speech/TranscriptionError.h"

#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace mb {

namespace {

const Logger& log() { return Logger::transcription(); }

// The error's printed form: the toolkit's and the engines' errors print their own sentence.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

void logDownloadProgress(double fraction) {
    log().info("Parakeet download: {}%", static_cast<long>(std::trunc(fraction * 100)));
}

}  // namespace

const QString& ParakeetTranscriptionEngine::modelID() {
    static const QString id = QStringLiteral("parakeet-tdt-0.6b-v3");
    return id;
}

const QSet<QString>& ParakeetTranscriptionEngine::hintedLanguageCodes() {
    static const QSet<QString> codes{QStringLiteral("bg"), QStringLiteral("el"), QStringLiteral("ru"),
                                     QStringLiteral("uk")};
    return codes;
}

ParakeetRecognizerConfig ParakeetTranscriptionEngine::recognizerConfig() {
    ParakeetRecognizerConfig config;
    config.sampleRate = 16000;
    config.encoderHiddenSize = 1024;
    config.parallelChunkCount = 4;
    config.chunkedDecoding = true;
    config.chunkedDecodingThresholdSamples = 480000;
    config.melChunkContext = false;
    config.arbitration = true;
    config.seamGapRepair = false;
    config.seamGapRepairMinimumSeconds = 1.5;
    return config;
}

ParakeetTranscriptionEngine::ParakeetTranscriptionEngine(std::shared_ptr<ParakeetToolkit> toolkit)
    : toolkit_(std::move(toolkit)) {}

ParakeetTranscriptionEngine::~ParakeetTranscriptionEngine() = default;

QCoro::Task<QString> ParakeetTranscriptionEngine::loadedModelVariant() {
    std::lock_guard lock(state_->mutex);
    co_return QString(state_->loadedModelVariant);
}

QCoro::Task<bool> ParakeetTranscriptionEngine::isLoaded() {
    std::lock_guard lock(state_->mutex);
    co_return state_->recognizer != nullptr;
}

bool ParakeetTranscriptionEngine::supportsLanguage(const QString& code) const {
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList parts = code.toLower().split(separators, Qt::SkipEmptyParts);
    const QString part = parts.isEmpty() ? QString() : parts.first();
    if (part.isEmpty() || part == QLatin1String("auto")) return true;
    return parakeetLanguageCodes().contains(part);
}

QCoro::Task<void> ParakeetTranscriptionEngine::downloadModel(QString, std::function<void(double)> progress,
                                                             CancellationToken cancellation) {
    // Lambdas are named before they meet co_await: GCC 12 releases the captures of a
    // lambda written inside a co_await expression twice.
    const std::shared_ptr<ParakeetToolkit> toolkit = toolkit_;
    std::function<bool()> check = [toolkit] {
        return toolkit->modelsExist(toolkit->defaultModelsFolder(ParakeetModelVersion::v3), ParakeetModelVersion::v3);
    };
    if (co_await worker_.run(std::move(check))) co_return;

    if (progress) runOnMainThread([&progress] { progress(0); }, true);
    std::function<void()> download = [toolkit, progress] {
        // Each report reaches the caller as a main-thread task of its own; the download goes on meanwhile.
        const ParakeetProgress report = [progress](double fraction) {
            if (progress) postToMainThread([progress, fraction] { progress(fraction); });
        };
        toolkit->downloadModels(std::nullopt, false, ParakeetModelVersion::v3, report);
    };
    co_await worker_.run(std::move(download));
    cancellation.throwIfCancelled();
}

void ParakeetTranscriptionEngine::innerLoad(ParakeetToolkit& toolkit, State& state, const QString& variant) {
    log().info("Loading Parakeet TDT v3 model...");
    try {
        const QString folder =
            toolkit.downloadModels(std::nullopt, false, ParakeetModelVersion::v3, logDownloadProgress);
        std::shared_ptr<ParakeetModelSet> models =
            toolkit.loadModels(folder, ParakeetModelVersion::v3, logDownloadProgress);
        {
            std::lock_guard lock(state.mutex);
            state.models = models;
        }
        std::shared_ptr<ParakeetRecognizer> recognizer = toolkit.createRecognizer(recognizerConfig());
        recognizer->initialize(models);
        {
            std::lock_guard lock(state.mutex);
            state.recognizer = std::move(recognizer);
            state.loadedModelVariant = variant;
        }
        log().info("Parakeet TDT v3 loaded successfully");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        {
            std::lock_guard lock(state.mutex);
            state.loadedModelVariant.clear();
        }
        const QString printed = describe(error);
        log().error("Parakeet model load failed: {}", pubRedacted(printed));
        // The cause stays inside, so the manager can still tell a download that lost the network.
        std::throw_with_nested(TranscriptionError::modelNotFound(modelID() + QStringLiteral(": ") + printed));
    }
}

QCoro::Task<void> ParakeetTranscriptionEngine::loadModel(QString variant) {
    std::optional<QFuture<void>> running;
    {
        std::lock_guard lock(state_->mutex);
        running = state_->loadTask;
    }
    if (running) {
        log().info("Parakeet load already in progress — awaiting existing task");
        co_await EngineWorker::awaitFuture(*running);
        co_return;
    }

    auto toolkit = toolkit_;
    auto state = state_;
    QFuture<void> load = worker_.start([toolkit, state, variant] { innerLoad(*toolkit, *state, variant); });
    {
        std::lock_guard lock(state_->mutex);
        state_->loadTask = load;
    }
    std::exception_ptr failure;
    try {
        co_await EngineWorker::awaitFuture(load);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->loadTask.reset();
        if (failure) state_->loadedModelVariant.clear();
    }
    if (failure) {
        log().error("Parakeet load task failed: {}", pubRedacted(describe(failure)));
        std::rethrow_exception(failure);
    }
}

std::vector<TranscribedSegment> ParakeetTranscriptionEngine::dropSegmentsBefore(
    std::vector<TranscribedSegment> segments, const std::vector<float>& startTimes) {
    if (startTimes.empty()) return segments;
    const float t = startTimes.front();
    if (!(t > 0)) return segments;
    std::vector<TranscribedSegment> kept;
    for (TranscribedSegment& s : segments)
        if (s.start >= t - 0.1f) kept.push_back(std::move(s));
    return kept;
}

QCoro::Task<std::vector<TranscribedSegment>> ParakeetTranscriptionEngine::transcribe(
    std::vector<float> samples, std::optional<QString> language, std::vector<float> startTimes,
    CancellationToken cancellation) {
    std::shared_ptr<ParakeetRecognizer> recognizer;
    {
        std::lock_guard lock(state_->mutex);
        recognizer = state_->recognizer;
    }
    if (!recognizer) throw TranscriptionError::notLoaded();
    if (samples.empty()) co_return {};

    std::optional<ParakeetLanguage> hint;
    if (language && hintedLanguageCodes().contains(language->toLower())) hint = parakeetLanguage(language->toLower());

    const size_t sampleCount = samples.size();
    // Named before co_await, like every lambda with captures here (see downloadModel).
    std::function<ParakeetRecognition()> job = [toolkit = toolkit_, recognizer, samples = std::move(samples), hint,
                                                 cancellation] {
        try {
            std::unique_ptr<ParakeetDecoderState> decoder = toolkit->makeDecoderState(decoderLayers);
            return recognizer->transcribe(samples, *decoder, hint, cancellation);
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {
            const QString description = describe(std::current_exception());
            log().error("Parakeet streaming transcription failed: {}", pubRedacted(description));
            throw TranscriptionError::engineFailed(description);
        }
    };
    const ParakeetRecognition result = co_await worker_.run(std::move(job));

    const QString text = result.text.trimmed();
    if (text.isEmpty()) co_return {};

    std::vector<ParakeetWordAligner::Token> tokens;
    tokens.reserve(result.tokenTimings.size());
    for (const ParakeetTokenTiming& t : result.tokenTimings)
        tokens.push_back({t.token, float(t.start), float(t.end)});

    TranscribedSegment segment;
    segment.start = 0;
    segment.end = float(sampleCount) / sampleRate;
    segment.text = text;
    segment.words = ParakeetWordAligner::align(tokens, text);
    co_return dropSegmentsBefore({segment}, startTimes);
}

}  // namespace mb
