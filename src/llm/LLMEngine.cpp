#include "llm/LLMEngine.h"

#include "cleanup/BuildSystemPrompt.h"
#include "cleanup/PostProcessLLMOutput.h"
#include "cleanup/TokenBudgetKind.h"
#include "llm/CleanupFidelityCheck.h"
#include "llm/LLMError.h"
#include "llm/ModelIntegrityError.h"
#include "llm/RuntimeModelHandle.h"
#include "models/LiveModelDownloader.h"
#include "models/ModelLocations.h"
#include "models/ModelStorage.h"
#include "platform/log/Logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace mb {

namespace {

QString ms(const QElapsedTimer& timer) { return QString::number(double(timer.nsecsElapsed()) / 1e6, 'f', 0); }

bool isCheckedFile(const QString& name) {
    return name.endsWith(QLatin1String(".safetensors")) || name == QLatin1String("config.json") ||
           name.startsWith(QLatin1String("tokenizer"));
}

}  // namespace

LLMEngine::LLMEngine(ReadInputLanguage readInputLanguage, LoadContainer loadContainer)
    : readInputLanguage_(std::move(readInputLanguage)), loadContainer_(std::move(loadContainer)),
      downloadBase([] { return ModelStorage::hubDownloadBase(); }) {}

QCoro::Task<bool> LLMEngine::isLoaded() { co_return modelContainer_ != nullptr; }

QString LLMEngine::modelFolder(const QString& base, const QString& modelId) {
    return QDir(base).filePath(QStringLiteral("models/") + modelId);
}

QCoro::Task<void> LLMEngine::load(QString modelID, LLMLoadProgressCallback progress, CancellationToken cancellation) {
    QElapsedTimer timer;
    timer.start();
    Logger::model().info("🤖 LLMEngine.load() START — modelId={}", pub(modelID));
    // An id is a repository path; one that could climb out of the models folder never becomes a path.
    if (modelID.isEmpty() || modelID.contains(QLatin1String(".."))) {
        Logger::model().error("🤖 LLMEngine.load() FAILED — invalid model id: {}", pub(modelID));
        throw LLMError::modelNotFound(modelID);
    }
    const std::uint64_t generation = ++loadGeneration_;
    const QString folder = modelFolder(downloadBase(), modelID);
    if (QFileInfo::exists(folder)) checkModelFiles(folder, modelID);
    LLMLoadProgressCallback report = progress ? progress : [](const LLMLoadProgress&) {};

    std::shared_ptr<LLMModelHandle> handle;
    try {
        handle = co_await loadContainer_(modelID, report, cancellation);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        const QString description = QString::fromUtf8(e.what()).toLower();
        if ((description.contains(QLatin1String("unsupported")) && description.contains(QLatin1String("model"))) ||
            description.contains(QLatin1String("model_type"))) {
            Logger::model().error("🤖 LLMEngine.load() FAILED — unsupported model type: {}", pub(modelID));
            throw LLMError::modelNotFound(modelID);
        }
        throw;
    }
    if (loadGeneration_ != generation) {
        Logger::model().info("🤖 LLMEngine.load() DISCARDED — overtaken by an unload or a newer load, modelId={}",
                             pub(modelID));
        throw CancellationError();
    }
    modelContainer_ = std::move(handle);
    modelId_ = modelID;
    Logger::model().info("🤖 LLMEngine.load() DONE in {}ms — modelId={}", pub(ms(timer)), pub(modelID));
}

QCoro::Task<void> LLMEngine::unload() {
    Logger::model().info("🤖 LLMEngine.unload() — modelId={}", pub(modelId_));
    ++loadGeneration_;
    modelContainer_.reset();
    modelId_.clear();
    co_return;
}

QCoro::Task<std::shared_ptr<LLMModelHandle>> LLMEngine::loadModelContainer(QString modelId,
                                                                           LLMLoadProgressCallback progress,
                                                                           CancellationToken cancellation) {
    QString folder = modelFolder(ModelStorage::hubDownloadBase(), modelId);
    // Callbacks go to the coroutines as named values: this compiler destroys a converted
    // temporary argument of a coroutine twice.
    // The model manager's rule: a download cut off after its first shard is fetched again
    // (the hub client keeps the files it already has).
    if (!ModelLocations::isLLMSnapshotComplete(folder)) {
        std::function<void(const HubProgress&)> downloadProgress = [progress](const HubProgress& p) {
            if (progress) progress({p.completed, p.total, p.fraction});
        };
        folder = co_await LiveModelDownloader::defaultLLMSnapshotFetch(modelId, LiveModelDownloader::llmSnapshotGlobs(),
                                                                       std::move(downloadProgress), cancellation);
    }
    cancellation.throwIfCancelled();
    // The load's progress reports are a download's bytes, and the menu words them so:
    // reading the weights off the disk reports none.
    std::function<void(double)> noProgress;
    co_return co_await RuntimeModelHandle::load(folder, std::move(noProgress));
}

void LLMEngine::checkModelFiles(const QString& folder, const QString& modelId) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder.toStdString(), ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name.startsWith(QLatin1Char('.'))) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError) continue;
        if (isCheckedFile(name)) checkModelFile(QString::fromStdString(it->path().string()), name, modelId);
    }
}

void LLMEngine::checkModelFile(const QString& path, const QString& name, const QString& modelId) {
    // Linux has no evicted-file flag, so only readability is checked here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelIntegrityError(ModelIntegrityError::Kind::unreadableWeights, name, modelId);
    char head[8];
    const qint64 read = file.read(head, sizeof head);
    if (read < 0) throw ModelIntegrityError(ModelIntegrityError::Kind::unreadableWeights, name, modelId);
    // A weight file's header cannot be longer than the file that holds it.
    if (name.endsWith(QLatin1String(".safetensors")) && read == 8) {
        quint64 headerLength = 0;
        for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | quint8(head[i]);
        if (headerLength > quint64(file.size()) - 8)
            throw ModelIntegrityError(ModelIntegrityError::Kind::unreadableWeights, name, modelId);
    }
}

QCoro::Task<QString> LLMEngine::generate(std::shared_ptr<LLMModelHandle> handle, QString systemPrompt,
                                         QString userText, int maxTokens, CancellationToken cancellation) {
    // Built as a named value: a braced temporary handed straight to a coroutine is destroyed
    // twice by this compiler.
    LLMGeneration generation;
    generation.systemPrompt = std::move(systemPrompt);
    generation.userText = std::move(userText);
    generation.maxTokens = maxTokens;
    generation.cancellation = std::move(cancellation);
    co_return co_await handle->perform(std::move(generation));
}

QCoro::Task<QString> LLMEngine::process(QString text, LLMMode mode, QString customPrompt,
                                        std::optional<QString> outputLanguage, QList<StyleExample> styleExamples,
                                        QList<DictionaryTerm> dictionaryTerms, CancellationToken cancellation,
                                        std::optional<QString> inputLanguageOverride) {
    QElapsedTimer timer;
    timer.start();
    Logger::model().debug("🤖 LLMEngine.process() ENTER — mode={}, textLen={}", pub(llmModeRawValue(mode)),
                          text.size());
    if (!modelContainer_) throw LLMError::notLoaded();
    // Taken once: an unload or a new load while this generates does not disturb it.
    const std::shared_ptr<LLMModelHandle> handle = modelContainer_;
    std::optional<QString> inputLanguage = inputLanguageOverride;
    if (!inputLanguage) inputLanguage = co_await readInputLanguage_();
    const QString systemPrompt =
        buildSystemPrompt(mode, customPrompt, outputLanguage, styleExamples, dictionaryTerms, text, inputLanguage);
    const int words = int(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    const int maxTokens =
        llmMaxTokens(outputLanguage ? TokenBudgetKind::translation : TokenBudgetKind::cleanup, words);
    // The prompt carries dictionary terms and earlier dictations: only its length is public.
    Logger::model().info("🤖 LLMEngine: systemPrompt={} (length {})", priv(systemPrompt), systemPrompt.size());
    Logger::model().info("🤖 LLMEngine: maxTokens={}, temp={}, topP={}, repetitionPenalty={}, outputLang={}", maxTokens,
                         pub(QStringLiteral("0.000000")), pub(QStringLiteral("1.000000")), pub(QStringLiteral("nil")),
                         pub(outputLanguage.value_or(QStringLiteral("nil"))));
    const QString raw = co_await generate(handle, systemPrompt, text, maxTokens, cancellation);
    Logger::model().debug("🤖 LLMEngine: generation done in {}ms — output chars={}", pub(ms(timer)), raw.size());
    if (postProcessLLMOutput(raw, QString()).isEmpty()) {
        Logger::model().error("🤖 LLMEngine.process() produced EMPTY output — modelId={}", pub(modelId_));
        throw LLMError::emptyResult();
    }
    const QString cleaned = postProcessLLMOutput(raw, text);
    checkCleanupFidelity(text, cleaned, mode, customPrompt, outputLanguage, inputLanguage, dictionaryTerms);
    Logger::model().info("🤖 LLMEngine.process() DONE in {}ms", pub(ms(timer)));
    co_return cleaned;
}

QCoro::Task<QString> LLMEngine::summarize(QString text, QString systemPrompt, int maxTokens,
                                          CancellationToken cancellation) {
    QElapsedTimer timer;
    timer.start();
    Logger::model().debug("🤖 LLMEngine.summarize() ENTER — textLen={}, maxTokens={}", text.size(), maxTokens);
    if (!modelContainer_) throw LLMError::notLoaded();
    const std::shared_ptr<LLMModelHandle> handle = modelContainer_;
    const QString raw = co_await generate(handle, systemPrompt, text, maxTokens, cancellation);
    if (postProcessLLMOutput(raw, QString()).isEmpty()) {
        Logger::model().error("🤖 LLMEngine.summarize() produced EMPTY output — modelId={}", pub(modelId_));
        throw LLMError::emptyResult();
    }
    const QString cleaned = postProcessLLMOutput(raw, text);
    Logger::model().info("🤖 LLMEngine.summarize() DONE in {}ms — output chars={}", pub(ms(timer)), cleaned.size());
    co_return cleaned;
}

QCoro::Task<QString> LLMEngine::summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob,
                                                      CancellationToken cancellation) {
    return summarize(std::move(text), std::move(systemPrompt), maxTokens, std::move(cancellation));
}

}  // namespace mb
