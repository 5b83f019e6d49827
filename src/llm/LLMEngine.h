#pragma once

#include "llm/LLMEngineProtocol.h"
#include "llm/LLMModelHandle.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

// The on-device language-model engine: builds the prompt, generates greedily on the loaded
// model, cleans the answer and holds a clean-up against the spoken words. Main thread
// only: its awaits resume there, and the model's own worker serialises the generations.
class LLMEngine : public LLMEngineProtocol {
public:
    using ReadInputLanguage = std::function<QCoro::Task<std::optional<QString>>()>;
    using LoadContainer =
        std::function<QCoro::Task<std::shared_ptr<LLMModelHandle>>(QString modelId, LLMLoadProgressCallback progress,
                                                                   CancellationToken cancellation)>;

    explicit LLMEngine(ReadInputLanguage readInputLanguage, LoadContainer loadContainer = loadModelContainer);

    QCoro::Task<bool> isLoaded() override;
    QCoro::Task<void> load(QString modelID, LLMLoadProgressCallback progress, CancellationToken cancellation) override;
    QCoro::Task<QString> process(QString text, LLMMode mode, QString customPrompt, std::optional<QString> outputLanguage,
                                 QList<StyleExample> styleExamples, QList<DictionaryTerm> dictionaryTerms,
                                 CancellationToken cancellation = {},
                                 std::optional<QString> inputLanguageOverride = std::nullopt) override;
    QCoro::Task<QString> summarize(QString text, QString systemPrompt, int maxTokens,
                                   CancellationToken cancellation = {}) override;
    QCoro::Task<QString> summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob job,
                                               CancellationToken cancellation) override;
    QCoro::Task<void> unload() override;
    bool isRemote() const override { return false; }
    bool usesNetwork() const override { return false; }
    bool isAvailable() const override { return true; }
    bool supports(LLMJob) const override { return true; }
    std::optional<QString> providerName() const override { return std::nullopt; }
    bool isStoodDown() const override { return false; }

    const QString& modelId() const { return modelId_; }

    // The snapshot in the hub download base's models/<id>, fetched when incomplete, read
    // on the model's own worker.
    static QCoro::Task<std::shared_ptr<LLMModelHandle>> loadModelContainer(QString modelId,
                                                                           LLMLoadProgressCallback progress,
                                                                           CancellationToken cancellation);
    // Opens and reads the head of every weight, configuration and tokenizer file below the
    // folder (hidden ones skipped); ModelIntegrityError for the first that fails.
    static void checkModelFiles(const QString& folder, const QString& modelId);
    static void checkModelFile(const QString& path, const QString& name, const QString& modelId);
    // The model folder of an id below the hub download base.
    static QString modelFolder(const QString& base, const QString& modelId);

private:
    QCoro::Task<QString> generate(std::shared_ptr<LLMModelHandle> handle, QString systemPrompt, QString userText,
                                  int maxTokens, CancellationToken cancellation);

    std::shared_ptr<LLMModelHandle> modelContainer_;
    QString modelId_;
    ReadInputLanguage readInputLanguage_;
    LoadContainer loadContainer_;
    std::uint64_t loadGeneration_ = 0;

public:
    // Where model folders live; tests point it at a temporary folder.
    std::function<QString()> downloadBase;
};

}  // namespace mb
