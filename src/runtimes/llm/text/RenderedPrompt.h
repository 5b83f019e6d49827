#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mb::llm {

// A rendered chat prompt: the text, and the byte ranges [begin, end) of it that came from
// message contents (untrusted). Special tokens are only matched outside those ranges.
struct RenderedPrompt {
    std::string text;
    std::vector<std::pair<size_t, size_t>> untrustedRanges;
};

}  // namespace mb::llm
