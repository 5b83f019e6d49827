#include "runtimes/llm/text/ChatTemplate.h"

#include "runtimes/llm/text/LlmTextError.h"

namespace mb::llm {

struct ChatTemplate::Program {};

ChatTemplate::ChatTemplate(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
ChatTemplate ChatTemplate::load(const std::filesystem::path&) { throw LlmTextError("not implemented"); }
ChatTemplate ChatTemplate::fromSource(const std::string&, const std::string&, const QJsonObject&) { throw LlmTextError("not implemented"); }
RenderedPrompt ChatTemplate::render(const std::vector<ChatMessage>&, bool, const QJsonObject&) const { throw LlmTextError("not implemented"); }

}  // namespace mb::llm
