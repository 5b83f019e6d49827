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
    // does not support is an LlmTextError here, naming it, and so is a template that outgrows
    // its budget (see render) on a chat of a short system and user message.
    static ChatTemplate load(const std::filesystem::path& snapshotDir);
    // A template from text, as if read from `fileName` (used in error messages).
    static ChatTemplate fromSource(const std::string& source, const std::string& fileName,
                                   const QJsonObject& specialTokens = {});

    // Renders with `messages`, `add_generation_prompt` and the extra context's keys as the
    // template's variables. raise_exception() and render errors are LlmTextError; a render that
    // outgrows its budget (64 KiB of output and 4 million steps of the template's own, besides
    // twice the messages' size) is ChatTemplateBudgetError "<file>: chat template: … exceeds its
    // budget of …".
    RenderedPrompt render(const std::vector<ChatMessage>& messages, bool addGenerationPrompt,
                          const QJsonObject& extraContext) const;

private:
    explicit ChatTemplate(std::shared_ptr<const Program> program);
    static ChatTemplate loadSource(const std::filesystem::path& snapshotDir);
    std::shared_ptr<const Program> program_;
};

}  // namespace mb::llm
