#pragma once

#include "formats/FormatAssistantAnswers.h"
#include "formats/FormatAssistantPromptResult.h"
#include "llm/LLMEngineProtocol.h"
#include "platform/async/CancellationToken.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

struct LLMJobRouter;

// Builds the prompt of a new format: the template at once, and a language model's
// refinement of it when an engine is there and its answer passes validation. Holds no
// state between calls; generate() runs on the main thread.
struct FormatAssistantGenerator {
    using EnginePtr = std::shared_ptr<LLMEngineProtocol>;
    using EngineProvider = std::function<EnginePtr()>;

    // No engine (or no provider) means templates only.
    EngineProvider engineProvider;

    // Never fails: a missing engine, an error, a cancellation and a rejected answer all
    // give the template.
    QCoro::Task<FormatAssistantPromptResult> generate(FormatAssistantAnswers answers,
                                                      CancellationToken cancellation = {}) const;

    static QString refinementPrompt(const FormatAssistantAnswers& answers);
    // The cleaned instruction, or none when the answer is rejected.
    static std::optional<QString> validateRefinement(const QString& answer);
    // A minutes refinement must keep the three section markers that session-notes
    // processing looks for; other purposes always pass.
    static bool keepsSectionMarkers(const QString& refinement, FormatPurpose purpose);
    // The answer budget of a refinement: 150 words of plain text.
    static int refinementTokenBudget(bool remote);

    // The engine the router gives the format-authoring job.
    static EngineProvider formatAuthoringEngine(std::function<LLMJobRouter()> routerProvider);
};

}  // namespace mb
