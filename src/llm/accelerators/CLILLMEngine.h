#pragma once

#include "llm/LLMEngineProtocol.h"
#include "llm/accelerators/CLIDictationRouting.h"
#include "llm/accelerators/CLIStandDownStore.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

class CLIEngineError;

// The contract both command-line engines share: the dictation pass and the notes pass
// around the engine's own run step, the failure record and the stand-down, and the
// engine answers of a remote link. Each pass builds a hardened prompt, checks the answer
// for leaked paths and, for a dictation, for length and wording; a mode other than
// clean-up, or dictation switched off, goes to the fallback untouched.
// Main thread: the passes run in the caller's task and suspend while a tool runs on the
// background pool; the synchronous answers are safe from any thread.
class CLILLMEngine : public LLMEngineProtocol {
public:
    std::optional<std::chrono::nanoseconds> timeoutOverride;  // replaces every time-out when set
    std::shared_ptr<LLMEngineProtocol> fallback;              // the on-device engine
    CLIDictationRouting dictation;
    std::function<bool()> isNetworkAvailable;
    CLIStandDownStore* standDown = &CLIStandDownStore::shared();

    QCoro::Task<bool> isLoaded() override;
    QCoro::Task<void> load(QString modelID, LLMLoadProgressCallback progress, CancellationToken cancellation) override;
    QCoro::Task<QString> process(QString text, LLMMode mode, QString customPrompt, std::optional<QString> outputLanguage,
                                 QList<StyleExample> styleExamples, QList<DictionaryTerm> dictionaryTerms,
                                 CancellationToken cancellation = {},
                                 std::optional<QString> inputLanguageOverride = std::nullopt) override;
    QCoro::Task<QString> summarize(QString text, QString systemPrompt, int maxTokens,
                                   CancellationToken cancellation = {}) override;
    // Long-form notes for sessionNotes, short ones for dictation, no flag for formatAuthoring.
    QCoro::Task<QString> summarizeSessionNotes(QString text, QString systemPrompt, int maxTokens, LLMJob job,
                                               CancellationToken cancellation = {}) override;
    QCoro::Task<void> unload() override;
    bool isRemote() const override { return true; }
    bool usesNetwork() const override { return true; }
    bool isAvailable() const override { return true; }
    bool supports(LLMJob) const override { return true; }
    std::optional<QString> providerName() const override { return provider(); }
    bool isStoodDown() const override;

    // The notes pass with the long-form flag: 180 s when true, 20 s when false or absent.
    QCoro::Task<QString> notesPass(QString text, QString systemPrompt, std::optional<bool> longForm,
                                   CancellationToken cancellation);
    // Stands the tool down for a stand-down case and logs the failure.
    void recordFailure(const CLIEngineError& error, const QString& jobLabel) const;

protected:
    enum class AnswerFault { outputLeakedFileContent, implausibleOutput };

    // "Anthropic", "OpenAI".
    virtual QString provider() const = 0;
    // "Claude Code", "Codex", as the failure log line names the tool.
    virtual QString toolName() const = 0;
    // Runs the tool once over the prompt; throws the engine's error, a cancellation or a
    // file-system error of the runner.
    virtual QCoro::Task<QString> runStep(QString prompt, std::chrono::nanoseconds timeout, std::optional<bool> longForm,
                                         CancellationToken cancellation) = 0;
    // The engine's error for a refused answer.
    virtual std::exception_ptr answerFault(AnswerFault fault) const = 0;

private:
    // Records the refusal and hands it back for throwing.
    std::exception_ptr refuse(AnswerFault fault, const QString& jobLabel) const;
};

}  // namespace mb
