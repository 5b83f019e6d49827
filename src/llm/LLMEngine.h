#pragma once

#include "llm/LLMEngineProtocol.h"

namespace mb {

// The on-device language-model engine. This build has no on-device language-model
// runtime: the engine never holds a model, a load fails with modelNotFound and a text
// job with notLoaded, so every caller takes its raw-text path with its notice.
// Thread-safe (it holds no state).
class LLMEngine : public LLMEngineProtocol {
public:
    QCoro::Task<bool> isLoaded() override;
    QCoro::Task<void> load(QString modelID, LLMLoadProgressCallback progress, CancellationToken cancellation) override;
    QCoro::Task<QString> process(QString text, LLMMode mode, QString customPrompt, std::optional<QString> outputLanguage,
                                 QList<StyleExample> styleExamples, QList<DictionaryTerm> dictionaryTerms,
                                 CancellationToken cancellation) override;
    QCoro::Task<QString> summarize(QString text, QString systemPrompt, int maxTokens,
                                   CancellationToken cancellation) override;
    QCoro::Task<QString> summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob job,
                                               CancellationToken cancellation) override;
    QCoro::Task<void> unload() override;
    bool isRemote() const override { return false; }
    bool usesNetwork() const override { return false; }
    bool isAvailable() const override { return true; }
    bool supports(LLMJob) const override { return true; }
    std::optional<QString> providerName() const override { return std::nullopt; }
    bool isStoodDown() const override { return false; }
};

}  // namespace mb
