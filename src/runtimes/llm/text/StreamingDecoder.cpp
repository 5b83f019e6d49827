#include "runtimes/llm/text/StreamingDecoder.h"

#include "runtimes/llm/text/LlmTextError.h"

namespace mb::llm {

StreamingDecoder::StreamingDecoder(std::shared_ptr<const Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
std::string StreamingDecoder::push(int32_t) { throw LlmTextError("not implemented"); }
std::string StreamingDecoder::finish() { throw LlmTextError("not implemented"); }

}  // namespace mb::llm
