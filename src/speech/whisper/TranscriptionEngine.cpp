#include "speech/whisper/TranscriptionEngine.h"

#include "models/LiveModelDownloader.h"
#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "platform/log/Logger.h"
#include "runtimes/hub/HubError.h"
#include "runtimes/whisper/WhisperRecognizer.h"
#include "speech/TranscriptionError.h"

#include <QCoreApplication>
#include <QFile>

#include <qcoro/qcorothread.h>

#include <typeinfo>

namespace mb {

namespace {

const Logger& log() { return Logger::transcription(); }

QThread* mainThread() { return QCoreApplication::instance()->thread(); }

// Runs the work on the thread and hands its value or error back on the calling thread.
template <class T>
QCoro::Task<T> onThread(QThread* thread, std::function<QCoro::Task<T>()> work) {
    QThread* const caller = QThread::currentThread();
    std::optional<T> value;
    std::exception_ptr error;
    if (thread != caller) co_await QCoro::moveToThread(thread);
    try {
        value.emplace(co_await work());
    } catch (...) {
        error = std::current_exception();
    }
    if (QThread::currentThread() != caller) co_await QCoro::moveToThread(caller);
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
}

QString describe(const std::exception& e) {
    if (const auto* t = dynamic_cast<const TranscriptionError*>(&e)) return t->errorDescription();
    if (const auto* h = dynamic_cast<const HubError*>(&e)) return h->userText();
    return QString::fromLocal8Bit(e.what());
}

class RuntimeRecognizer final : public TranscriptionEngine::Recognizer {
public:
    std::vector<WhisperResult> transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                          const WhisperShouldContinue& shouldContinue) override {
        return recognizer.transcribe(samples, options, shouldContinue);
    }
    WhisperRecognizer recognizer;
};

}  // namespace

TranscriptionEngine::TranscriptionEngine() : downloadBase([] { return ModelStorage::hubDownloadBase(); }) {
    worker_.setObjectName(QStringLiteral("TranscriptionEngine.worker"));
    loader_.setObjectName(QStringLiteral("TranscriptionEngine.loader"));
    worker_.start();
    loader_.start();
}

TranscriptionEngine::~TranscriptionEngine() {
    worker_.quit();
    loader_.quit();
    worker_.wait();
    loader_.wait();
}

std::shared_ptr<TranscriptionEngine::Recognizer> TranscriptionEngine::makeWhisperRecognizer(const QString& variantFolder) {
    auto made = std::make_shared<RuntimeRecognizer>();
    made->recognizer.load(QFile::encodeName(variantFolder).toStdString());
    return made;
}

std::shared_ptr<TranscriptionEngine::Recognizer> TranscriptionEngine::currentRecognizer() const {
    std::lock_guard lock(mutex_);
    return recognizer_;
}

QCoro::Task<QString> TranscriptionEngine::loadedModelVariant() {
    std::lock_guard lock(mutex_);
    co_return QString(loadedModelVariant_);
}

QCoro::Task<bool> TranscriptionEngine::isLoaded() { co_return currentRecognizer() != nullptr; }

QCoro::Task<void> TranscriptionEngine::downloadModel(QString variant, std::function<void(double)> progress,
                                                     CancellationToken cancellation) {
    const QString base = downloadBase();
    ModelManager::whisperVariantFolder(base, variant);  // throws for a name that forms no folder
    if (ModelManager::isWhisperModelComplete(variant, base)) co_return;
    const auto fetch = [&]() -> QCoro::Task<bool> {
        if (progress) progress(0.0);
        // Later fractions are posted to the main thread; the download does not wait for them.
        const ModelDownloadProgress post = [progress](std::optional<qint64>, std::optional<qint64>, double fraction) {
            if (progress) QMetaObject::invokeMethod(QCoreApplication::instance(), [progress, fraction] { progress(fraction); },
                                                    Qt::QueuedConnection);
        };
        co_await LiveModelDownloader::downloadWhisperModel(variant, base, post, cancellation);
        co_return true;
    };
    co_await onThread<bool>(mainThread(), fetch);
    cancellation.throwIfCancelled();
}

QCoro::Task<void> TranscriptionEngine::loadModel(QString variant) {
    log().info("Loading model variant: {}", pub(variant));
    const QString base = downloadBase();
    // Throws for a name that forms no folder below the base, before anything is fetched.
    const QString folder = ModelManager::whisperVariantFolder(base, variant);
    // A load fetches missing files itself, so a model can be loaded without a download first.
    if (!ModelManager::isWhisperModelComplete(variant, base)) {
        const auto fetch = [&]() -> QCoro::Task<QString> {
            const ModelDownloadProgress noProgress;
            const CancellationToken noCancel;
            co_return co_await LiveModelDownloader::downloadWhisperModel(variant, base, noProgress, noCancel);
        };
        co_await onThread<QString>(mainThread(), fetch);
    }
    const RecognizerFactory factory = makeRecognizer;
    const auto make = [&]() -> QCoro::Task<std::shared_ptr<Recognizer>> { co_return factory(folder); };
    std::shared_ptr<Recognizer> made = co_await onThread<std::shared_ptr<Recognizer>>(&loader_, make);
    {
        std::lock_guard lock(mutex_);
        recognizer_ = std::move(made);
        loadedModelVariant_ = variant;
    }
    log().info("Model loaded and prewarmed successfully");
}

WhisperDecodingOptions TranscriptionEngine::decodingOptions(const std::optional<QString>& language,
                                                            const std::vector<float>& startTimes) {
    WhisperDecodingOptions o;
    if (language) o.language = language->toStdString();
    o.temperature = 0.0f;
    o.temperatureIncrementOnFallback = 0.2f;
    o.temperatureFallbackCount = 2;
    o.sampleLength = 224;
    o.topK = 5;
    o.skipSpecialTokens = true;
    o.withoutTimestamps = false;
    o.maxInitialTimestamp.reset();
    o.clipTimestamps = startTimes;
    o.windowClipTime = 1.0f;
    o.suppressBlank = false;
    o.suppressTokens.clear();
    o.compressionRatioThreshold = 2.0f;
    o.logProbThreshold = -0.7f;
    o.firstTokenLogProbThreshold = -1.5f;
    o.noSpeechThreshold = 0.3f;
    return o;
}

QCoro::Task<std::vector<TranscribedSegment>> TranscriptionEngine::transcribe(std::vector<float> samples,
                                                                             std::optional<QString> language,
                                                                             std::vector<float> startTimes,
                                                                             CancellationToken cancellation) {
    // The recogniser of this moment serves the whole call, whatever a load does meanwhile.
    const std::shared_ptr<Recognizer> recognizer = currentRecognizer();
    if (!recognizer) throw TranscriptionError::notLoaded();
    if (samples.empty()) co_return {};
    const WhisperDecodingOptions options = decodingOptions(language, startTimes);

    std::vector<WhisperResult> results;
    try {
        const auto transcribe = [&]() -> QCoro::Task<std::vector<WhisperResult>> {
            co_return recognizer->transcribe(samples, options,
                                             [&cancellation](const WhisperProgress&) { return !cancellation.isCancelled(); });
        };
        results = co_await onThread<std::vector<WhisperResult>>(&worker_, transcribe);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (const std::exception& e) {
        const QString description = describe(e);
        log().error("WhisperRecognizer transcription failed: {} ({}: {})", pubRedacted(description),
                    pub(typeid(e).name()), pubRedacted(QString::fromLocal8Bit(e.what())));
        throw TranscriptionError::engineFailed(description);
    } catch (...) {
        log().error("WhisperRecognizer transcription failed: {}", pub(QStringLiteral("an unknown error")));
        throw TranscriptionError::engineFailed(QStringLiteral("unknown error"));
    }

    std::vector<TranscribedSegment> segments;
    for (const WhisperResult& result : results) {
        const QString code = QString::fromStdString(result.language);
        for (const WhisperSegment& s : result.segments) {
            TranscribedSegment t;
            t.start = float(s.start);
            t.end = float(s.end);
            t.text = QString::fromStdString(s.text);
            if (!code.isEmpty()) t.language = code;
            segments.push_back(std::move(t));
        }
    }
    co_return segments;
}

}  // namespace mb
