/*
 * Sends dictation clean-up and note-taking to a command-line tool, while the derived engine
 * supplies the launch, the names and the error type. Both passes fence the spoken text with a
 * fresh nonce, await runStep and refuse an answer that names private paths absent from the
 * request. The tool's errors go through recordFailure, which may stand the provider down, and are
 * then thrown on to the caller. No pass turns to the fallback after a failure: it serves model
 * loading and the requests that process does not give to the tool.
 */
#include "llm/accelerators/CLILLMEngine.h"

#include "cleanup/BuildSystemPrompt.h"
#include "cleanup/PostProcessLLMOutput.h"
#include "llm/accelerators/CLIDictationRequest.h"
#include "llm/accelerators/CLIEngineError.h"
#include "llm/accelerators/CLIPromptHardening.h"
#include "platform/log/Logger.h"
#include "platform/text/Graphemes.h"

namespace mb {

namespace {

using namespace std::chrono_literals;

const QString kDictationLabel = QStringLiteral("dictation");
const QString kNotesLabel = QStringLiteral("summarize");

// Null means the failure is not the engine's own, such as a cancellation, and must not count
// against the tool.
const CLIEngineError* engineErrorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CLIEngineError& e) {
        return &e;  // lives as long as the exception pointer holds it
    } catch (...) {
    }
    return nullptr;
}


}  // namespace

QCoro::Task<bool> CLILLMEngine::isLoaded() { co_return true; }

QCoro::Task<void> CLILLMEngine::load(QString modelID, LLMLoadProgressCallback progress,
                                     CancellationToken cancellation) {
    co_await fallback->load(std::move(modelID), std::move(progress), std::move(cancellation));
}

QCoro::Task<void> CLILLMEngine::unload() { co_await fallback->unload(); }

bool CLILLMEngine::isStoodDown() const { return standDown->hasNotice(provider()); }

void CLILLMEngine::recordFailure(const CLIEngineError& error, const QString& jobLabel) const {
    // A stand-down needs a user text as well as the verdict, because the text is what the store
    // keeps; a case without one is only logged.
    if (error.standsDown())
        if (const auto message = error.userMessage()) standDown->record(*message, provider());
    Logger::api().error("{} {} failed ({}) — next link of the chain", pub(toolName()), pub(jobLabel),
                        pub(error.failureKey()));
}

std::exception_ptr CLILLMEngine::refuse(AnswerFault fault, const QString& jobLabel) const {
    std::exception_ptr error = answerFault(fault);
    if (const CLIEngineError* e = engineErrorOf(error)) recordFailure(*e, jobLabel);
    return error;
}

QCoro::Task<QString> CLILLMEngine::process(QString text, LLMMode mode, QString customPrompt,
                                           std::optional<QString> outputLanguage, QList<StyleExample> styleExamples,
                                           QList<DictionaryTerm> dictionaryTerms, CancellationToken cancellation,
                                           std::optional<QString> inputLanguageOverride) {
    // The mode is tested first, so other modes never read the setting, and an unset callback
    // counts as switched off before it could be called.
    const bool enabled = mode == LLMMode::cleanup && dictation.isEnabled && co_await dictation.isEnabled();
    if (!enabled)
        co_return co_await fallback->process(text, mode, customPrompt, outputLanguage, styleExamples, dictionaryTerms,
                                             cancellation, inputLanguageOverride);
    std::optional<QString> language = inputLanguageOverride;
    // An override wins, and the setting is then not read at all.
    if (!language && dictation.inputLanguage) language = co_await dictation.inputLanguage();

    CLIDictationRequest request;
    request.text = text;
    request.mode = LLMMode::cleanup;
    request.customPrompt = customPrompt;
    request.outputLanguage = outputLanguage;
    request.dictionaryTerms = dictionaryTerms;
    request.inputLanguage = language;
    // The style examples are the on-device model's; a tool gets none.
    const QString instruction =
        buildSystemPrompt(LLMMode::cleanup, customPrompt, outputLanguage, {}, dictionaryTerms, text, language);
    const QString prompt =
        CLIPromptHardening::wrapTranscript(instruction, text, CLIPromptHardening::makeFenceNonce());

    QString answer;
    try {
        answer = co_await runStep(prompt, request.timeout(), false, cancellation);
    } catch (const CLIEngineError& e) {
        // Other exceptions, a cancellation among them, leave process unlogged and cannot stand the
        // tool down.
        recordFailure(e, kDictationLabel);
        throw;
    }
    // The raw answer is tested for paths before validateAnswer sees it. What validateAnswer throws
    // goes to the caller without recordFailure, so it does not stand the tool down.
    if (CLIPromptHardening::leaksFileContent(answer, text))
        std::rethrow_exception(refuse(AnswerFault::outputLeakedFileContent, kDictationLabel));
    co_return request.validateAnswer(answer);
}

QCoro::Task<QString> CLILLMEngine::summarize(QString text, QString systemPrompt, int, CancellationToken cancellation) {
    return notesPass(std::move(text), std::move(systemPrompt), true, std::move(cancellation));
}

QCoro::Task<QString> CLILLMEngine::summarizeSessionNotes(QString text, QString systemPrompt, int, LLMJob job,
                                                         CancellationToken cancellation) {
    std::optional<bool> longForm;
    if (job == LLMJob::sessionNotes) longForm = true;
    if (job == LLMJob::dictation) longForm = false;
    return notesPass(std::move(text), std::move(systemPrompt), longForm, std::move(cancellation));
}

QCoro::Task<QString> CLILLMEngine::notesPass(QString text, QString systemPrompt, std::optional<bool> longForm,
                                             CancellationToken cancellation) {
    // The token budget is the on-device model's; a tool decides its own length.
    const QString prompt =
        CLIPromptHardening::wrapTranscript(systemPrompt, text, CLIPromptHardening::makeFenceNonce());
    const std::chrono::nanoseconds timeout = timeoutOverride ? *timeoutOverride : longForm == true ? 180s : 20s;
    QString answer;
    std::exception_ptr error;
    try {
        answer = co_await runStep(prompt, timeout, longForm, cancellation);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Cancellation is sorted out before recording, so stopping a run is not logged as a tool
        // failure, and the caller sees one type whatever form the cancellation took.
        if (isCancellationError(error)) throw CancellationError();
        if (const CLIEngineError* e = engineErrorOf(error)) recordFailure(*e, kNotesLabel);
        std::rethrow_exception(error);
    }
    // Multiplying instead of dividing avoids rounding: for a text of 1000 graphemes, an answer of
    // 199 gives 995 and is too short, while 200 gives 1000 and passes.
    if (longForm && !answer.contains(QLatin1String("##")) && 5 * Graphemes::count(answer) < Graphemes::count(text))
        std::rethrow_exception(refuse(AnswerFault::implausibleOutput, kNotesLabel));
    if (CLIPromptHardening::leaksFileContent(answer, text))
        std::rethrow_exception(refuse(AnswerFault::outputLeakedFileContent, kNotesLabel));
    // Stored notes and exports must not carry terminal escapes or other control bytes.
    co_return stripControlCharacters(answer);
}

}  // namespace mb
