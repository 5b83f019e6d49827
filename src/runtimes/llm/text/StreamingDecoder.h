#pragma once

#include "runtimes/llm/text/Tokenizer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mb::llm {

// Turns generated ids into text, handing out only complete UTF-8 characters: a character
// split across tokens comes out with the token that completes it. One generation's decoder,
// used from one thread.
class StreamingDecoder {
public:
    explicit StreamingDecoder(std::shared_ptr<const Tokenizer> tokenizer);

    // The text completed by this id (may be empty).
    std::string push(int32_t id);
    // Whatever is still held back, an incomplete character becoming U+FFFD.
    std::string finish();

private:
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::string pending_;
};

}  // namespace mb::llm
