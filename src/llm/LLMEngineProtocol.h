#pragma once

#include "core/DictionaryTerm.h"
#include "core/LLMMode.h"
#include "core/StyleExample.h"
#include "platform/async/CancellationToken.h"
#include "core/LLMJob.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

// How far a model load has come.
struct LLMLoadProgress {
    qint64 completedUnits = 0;
    qint64 totalUnits = 0;
    double fractionCompleted = 0;
};
using LLMLoadProgressCallback = std::function<void(const LLMLoadProgress&)>;

// The chat-template context the on-device engine hands its model with every generation:
// {"enable_thinking": false}. Built once on first use.
const QJsonObject& disableThinkingContext();

// A language-model engine: the on-device engine, the command-line engines and the
// fallback chain. Each serialises its own work; the asynchronous members may suspend the
// caller. The synchronous members (isRemote … isStoodDown) answer at once from constants
// or state under a short lock, never waiting for that work, so the router and the chain
// may ask them on the main thread. A cancelled call ends with CancellationError.
class LLMEngineProtocol {
public:
    virtual ~LLMEngineProtocol() = default;

    // A model is held (command-line engines: always true).
    virtual QCoro::Task<bool> isLoaded() = 0;
    // Loads the model with that identifier, reporting the loader's progress.
    virtual QCoro::Task<void> load(QString modelID, LLMLoadProgressCallback progress = {},
                                   CancellationToken cancellation = {}) = 0;
    // Cleans, formats or translates one dictation; customPrompt may be empty. A given input
    // language (a stored recording's) stands in for the setting.
    virtual QCoro::Task<QString> process(QString text, LLMMode mode, QString customPrompt,
                                         std::optional<QString> outputLanguage, QList<StyleExample> styleExamples,
                                         QList<DictionaryTerm> dictionaryTerms, CancellationToken cancellation = {},
                                         std::optional<QString> inputLanguageOverride = std::nullopt) = 0;
    // One generation under the system prompt with a token budget for the answer.
    virtual QCoro::Task<QString> summarize(QString text, QString systemPrompt, int maxTokens,
                                           CancellationToken cancellation = {}) = 0;
    // The same for a job (command-line engines choose their time-out by it).
    virtual QCoro::Task<QString> summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob job,
                                                       CancellationToken cancellation = {}) = 0;
    // Releases the model.
    virtual QCoro::Task<void> unload() = 0;

    virtual bool isRemote() const = 0;
    virtual bool usesNetwork() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool supports(LLMJob job) const = 0;
    // The identity of a remote engine ("Anthropic", "OpenAI"); absent means this computer.
    virtual std::optional<QString> providerName() const = 0;
    virtual bool isStoodDown() const = 0;
};

}  // namespace mb
