#pragma once

#include "llm/LLMMode.h"
#include "platform/async/CancellationToken.h"
#include "speech/LLMJob.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace mb {

// An earlier dictation as spoken and as delivered, an example for the clean-up prompt.
struct StyleExample {
    QString rawText;
    QString cleanedText;

    friend bool operator==(const StyleExample&, const StyleExample&) = default;
};

// One entry of the user's dictionary.
struct DictionaryTerm {
    QString original;
    QString replacement;

    friend bool operator==(const DictionaryTerm&, const DictionaryTerm&) = default;
};

// The loader's progress while a model loads.
struct LLMLoadProgress {
    qint64 completedUnitCount = 0;
    qint64 totalUnitCount = 0;
    double fractionCompleted = 0;
};

// A language-model engine: the on-device engine, a command-line engine, or a chain of
// them. An engine serialises its own work; the asynchronous members may suspend the
// caller. The synchronous members answer at once (constants or state under a short lock)
// and never wait for that work, so they may be asked from the main thread. Failures are
// thrown; a call whose token is cancelled ends with CancellationError.
class LLMEngineProtocol {
public:
    virtual ~LLMEngineProtocol() = default;

    // A model is held and ready.
    virtual QCoro::Task<bool> isLoaded() = 0;
    // Loads the model with that identifier; progress may be empty.
    virtual QCoro::Task<void> load(QString modelID, std::function<void(LLMLoadProgress)> progress) = 0;
    // Cleans, formats or translates one dictation and answers the processed text.
    virtual QCoro::Task<QString> process(QString text, LLMMode mode, QString customPrompt,
                                         std::optional<QString> outputLanguage,
                                         std::vector<StyleExample> styleExamples,
                                         std::vector<DictionaryTerm> dictionaryTerms,
                                         CancellationToken cancellation) = 0;
    // One generation under a system prompt, at most maxTokens long.
    virtual QCoro::Task<QString> summarize(QString text, QString systemPrompt, int maxTokens,
                                           CancellationToken cancellation) = 0;
    // The same for a given job (a command-line engine picks its time-out by the job).
    virtual QCoro::Task<QString> summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob job,
                                                       CancellationToken cancellation) = 0;
    // Releases the model.
    virtual QCoro::Task<void> unload() = 0;

    virtual bool isRemote() const = 0;
    virtual bool usesNetwork() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool supports(LLMJob job) const = 0;
    // The identity of a remote engine ("Anthropic", "OpenAI"); none means this computer.
    virtual std::optional<QString> providerName() const = 0;
    // True while the engine's provider has stood down for this run.
    virtual bool isStoodDown() const = 0;
};

}  // namespace mb
