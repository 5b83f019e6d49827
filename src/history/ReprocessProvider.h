#pragma once

#include "llm/MeetingSummaryLLMReadiness.h"
#include "llm/LLMEngineProtocol.h"
#include "core/LLMJob.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mb {

// How re-processing reaches the language-model engines, the token budget, the model-use
// count and the dictionary. Closures built by the application controller; main thread.
struct ReprocessProvider {
    std::function<std::shared_ptr<LLMEngineProtocol>()> getLLMEngine;
    std::function<std::shared_ptr<LLMEngineProtocol>(LLMJob)> getEngineForJob;
    std::function<std::optional<int>()> getSingleCallTokenLimit;
    std::function<QCoro::Task<MeetingSummaryLLMReadiness>(std::chrono::milliseconds)> ensureLocalModelReady;
    std::function<void()> beginModelUse;
    std::function<void()> endModelUse;
    std::function<QList<std::pair<QString, QString>>()> getDictionaryTerms;
};

}  // namespace mb
