#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mb::llm::utf8 {

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
inline size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// Appends the valid prefix of `bytes` to `out`, each maximal invalid subsequence as U+FFFD.
// When `final` is false, an incomplete but so far valid character at the end is left
// unconsumed; returns the number of bytes consumed.
size_t appendValid(std::string_view bytes, bool final, std::string& out);

// The next code point of a valid UTF-8 string at `pos`; `pos` advances past it.
char32_t next(std::string_view text, size_t& pos);
void append(std::string& out, char32_t cp);

// Python's str.isspace().
bool isPythonSpace(char32_t cp);

}  // namespace mb::llm::utf8
