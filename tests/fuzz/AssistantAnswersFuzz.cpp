// What Claude Code and Codex answer: the JSON result and sign-in status, the failure text a
// run leaves, and the answer text checked before it is delivered. The input is a two-byte
// exit status, then the tool's output, then (after a NUL) the request it answers.
#include "FuzzQt.h"

#include "llm/accelerators/CLIDictationRequest.h"
#include "llm/accelerators/CLIPromptHardening.h"
#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"
#include "llm/accelerators/CodexCLILLMEngine.h"

#include <exception>

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t status = int16_t(data[0] | (data[1] << 8));
    const std::string_view rest = fuzz::text(data + 2, size - 2);
    const size_t split = rest.find('\0');
    const QString output = QString::fromUtf8(rest.substr(0, split).data(), qsizetype(rest.substr(0, split).size()));
    const QString request =
        split == std::string_view::npos ? QString() : QString::fromUtf8(rest.data() + split + 1, qsizetype(rest.size() - split - 1));

    if (const auto response = ClaudeCodeCLILLMEngine::parseResponse(output))
        fuzz::check(response->permissionDenials >= 0, "a negative count of denials");
    (void)ClaudeCodeCLILLMEngine::parseAuthStatus(output);
    const ClaudeCodeCLIError claude = ClaudeCodeCLILLMEngine::classifyFailure(output, status, QStringLiteral("sonnet"), request);
    (void)claude.logDescription();
    (void)claude.userMessage();
    const CodexCLIError codex = CodexCLILLMEngine::classifyFailure(output, status, CodexCLILLMEngine::defaultModel, request);
    (void)codex.logDescription();
    (void)codex.userMessage();

    (void)CLIPromptHardening::fencedContent(CLIPromptHardening::wrapTranscript(QStringLiteral("Clean up."), request, QString(32, u'a')));
    (void)CLIPromptHardening::stripTranscriptEcho(output);
    (void)CLIPromptHardening::fencedContent(output);
    (void)CLIPromptHardening::withoutRequestEcho(output, request);
    (void)CLIPromptHardening::leaksFileContent(output, request, QStringLiteral("/home/someone"), QStringLiteral("/tmp"));

    CLIDictationRequest dictation;
    dictation.text = request;
    try {
        (void)dictation.validateAnswer(output);
    } catch (const std::exception&) {
    }
    return 0;
}
