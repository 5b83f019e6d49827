#include "runtimes/llm/text/GenerationConfig.h"

#include "runtimes/llm/text/LlmTextError.h"

namespace mb::llm {

GenerationConfig loadGenerationConfig(const std::filesystem::path&, const Tokenizer&) { throw LlmTextError("not implemented"); }

}  // namespace mb::llm
