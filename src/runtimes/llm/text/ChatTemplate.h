#pragma once

#include "runtimes/llm/text/ChatMessage.h"
#include "runtimes/llm/text/RenderedPrompt.h"

#include <QJsonObject>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mb::llm {

// A snapshot's chat template, parsed once. Immutable after load; safe to render from several
// threads.
class ChatTemplate {
public:
    struct Program;

    // chat_template.jinja, else tokenizer_config.json's "chat_template"; also reads the special
    // token strings (bos_token, eos_token, …) the template may use. A construct the interpreter
    // does not support is an LlmTextError here, naming it, and so is any error of a render (see
    // render) of a short system and user message: a refusal, a failure or a runaway there would
    // meet every request.
    static ChatTemplate load(const std::filesystem::path& snapshotDir);
    // A template from text, as if read from `fileName` (used in error messages).
    static ChatTemplate fromSource(const std::string& source, const std::string& fileName,
                                   const QJsonObject& specialTokens = {});

    // Renders with `messages`, `add_generation_prompt` and the extra context's keys as the
    // template's variables. raise_exception() and render errors are LlmTextError "<file>: chat
    // template line N: …"; a render that outgrows its budget (64 KiB of output, 4 million steps
    // and 40 MiB of values made of the template's own, besides twice, once and 32 times the
    // messages' size) is ChatTemplateBudgetError "<file>: chat template: … exceeds its budget of
    // … (line N)".
    RenderedPrompt render(const std::vector<ChatMessage>& messages, bool addGenerationPrompt,
                          const QJsonObject& extraContext) const;

private:
    explicit ChatTemplate(std::shared_ptr<const Program> program);
    static ChatTemplate loadSource(const std::filesystem::path& snapshotDir);
    std::shared_ptr<const Program> program_;
};

}  // namespace mb::llm
