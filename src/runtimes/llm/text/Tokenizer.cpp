#include "runtimes/llm/text/Tokenizer.h"

#include "runtimes/llm/text/LlmTextError.h"

namespace mb::llm {

struct Tokenizer::Impl {};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;

std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path&) { throw LlmTextError("not implemented"); }
std::vector<int32_t> Tokenizer::encode(std::string_view, bool) const { throw LlmTextError("not implemented"); }
std::vector<int32_t> Tokenizer::encodePrompt(const RenderedPrompt&) const { throw LlmTextError("not implemented"); }
std::string Tokenizer::decode(std::span<const int32_t>) const { throw LlmTextError("not implemented"); }
std::optional<int32_t> Tokenizer::tokenId(std::string_view) const { throw LlmTextError("not implemented"); }
size_t Tokenizer::vocabularySize() const { throw LlmTextError("not implemented"); }
std::string Tokenizer::tokenText(int32_t) const { throw LlmTextError("not implemented"); }
bool Tokenizer::isSpecial(int32_t) const { throw LlmTextError("not implemented"); }
std::string Tokenizer::tokenBytes(int32_t) const { throw LlmTextError("not implemented"); }

}  // namespace mb::llm
