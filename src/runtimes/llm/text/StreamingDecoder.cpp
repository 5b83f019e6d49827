/*
 * Joins each token's bytes to those held back, hands out the part appendValid accepts and keeps
 * the rest for the next push or for finish, which empties the buffer.
 */
#include "runtimes/llm/text/StreamingDecoder.h"

#include "runtimes/llm/text/Utf8.h"

namespace mb::llm {

StreamingDecoder::StreamingDecoder(std::shared_ptr<const Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

std::string StreamingDecoder::push(int32_t id)
{
    pending_ += tokenizer_->tokenBytes(id);
    std::string out;
    pending_.erase(0, utf8::appendValid(pending_, false, out));
    return out;
}

std::string StreamingDecoder::finish()
{
    std::string out;
    utf8::appendValid(pending_, true, out);
    pending_.clear();
    return out;
}

}  // namespace mb::llm
