#pragma once

#include "llm/MeetingSummaryLLMReadiness.h"
#include "llm/LLMEngineProtocol.h"
#include "core/LLMJob.h"
#include "models/ModelInfo.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mb {

class AppSettings;
class CustomDictionary;
class LLMManager;

// How re-processing reaches the language-model engines, the token budget, the model-use
// count and the dictionary; called on the main thread. Only getLLMEngine is required: a
// provider without the others runs without routing, waiting, the use count or terms.
struct ReprocessProvider {
    std::function<std::shared_ptr<LLMEngineProtocol>()> getLLMEngine;
    std::function<std::shared_ptr<LLMEngineProtocol>(LLMJob)> getEngineForJob;
    std::function<std::optional<int>()> getSingleCallTokenLimit;
    std::function<QCoro::Task<MeetingSummaryLLMReadiness>(std::chrono::milliseconds)> ensureLocalModelReady;
    std::function<void()> beginModelUse;
    std::function<void()> endModelUse;
    std::function<QList<std::pair<QString, QString>>()> getDictionaryTerms;

    // The provider the application uses, every closure set. Each reads the manager, the
    // settings and the dictionary when it is called, never when it is made; all three must
    // outlive the provider (the application controller owns them and the service). The
    // token limit is looked up in the catalogue: the general models, then the translation ones.
    static ReprocessProvider live(LLMManager& llmManager, const AppSettings& settings,
                                  const CustomDictionary& dictionary,
                                  QList<ModelInfo> catalogue = ModelInfo::llmModels() + ModelInfo::translationModels());
};

}  // namespace mb
