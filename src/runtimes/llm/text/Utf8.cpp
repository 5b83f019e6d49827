/*
 * Turns raw bytes into valid UTF-8 and moves between UTF-8 and code points. The strict checks live
 * in validPrefix, which appendValid calls at each position; next does not check continuation
 * bytes, so its input must already be valid. No state is kept between calls: a streaming caller
 * keeps the tail that appendValid left unconsumed and passes it again in front of the next bytes.
 */
#include "runtimes/llm/text/Utf8.h"

namespace mb::llm::utf8 {

namespace {

// Bytes of the longest valid start of a sequence at `p` (0 when the lead byte is invalid),
// and whether the sequence is complete.
size_t validPrefix(std::string_view s, size_t p, bool& complete)
{
    const auto lead = static_cast<unsigned char>(s[p]);
    const size_t need = sequenceLength(lead);
    complete = false;
    if (need == 1) {
        // Length 1 is also the answer for a stray byte, so only the lead value separates ASCII
        // from an invalid lead.
        complete = lead < 0x80;
        return complete ? 1 : 0;
    }
    size_t got = 1;
    while (got < need && p + got < s.size()) {
        const auto c = static_cast<unsigned char>(s[p + got]);
        unsigned char lo = 0x80, hi = 0xBF;
        // Only the second byte has narrower limits: E0 and F0 would otherwise admit overlong
        // forms, ED surrogates, and F4 values above U+10FFFF.
        if (got == 1) {
            if (lead == 0xE0) lo = 0xA0;
            else if (lead == 0xED) hi = 0x9F;
            else if (lead == 0xF0) lo = 0x90;
            else if (lead == 0xF4) hi = 0x8F;
        }
        // The offending byte is not counted, so it is examined again as a lead: E2 82 41 yields 2,
        // then one U+FFFD and "A".
        if (c < lo || c > hi) return got;
        ++got;
    }
    complete = got == need;
    return got;
}

}  // namespace

size_t appendValid(std::string_view bytes, bool final, std::string& out)
{
    size_t p = 0;
    while (p < bytes.size()) {
        bool complete = false;
        const size_t n = validPrefix(bytes, p, complete);
        if (complete) {
            out.append(bytes.substr(p, n));
            p += n;
        } else if (p + n == bytes.size() && n > 0 && !final) {
            break;
        } else {
            out.append("\xEF\xBF\xBD");
            // An invalid lead gives n == 0, and must still use up one byte or the loop would never
            // end.
            p += n == 0 ? 1 : n;
        }
    }
    return p;
}

char32_t next(std::string_view s, size_t& pos)
{
    const auto lead = static_cast<unsigned char>(s[pos]);
    const size_t n = sequenceLength(lead);
    if (n == 1 || pos + n > s.size()) {
        ++pos;
        return lead;
    }
    // The lead keeps its payload bits and each further byte adds six: E2 82 AC goes 0x2, 0x82,
    // 0x20AC.
    char32_t cp = n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += n;
    return cp;
}

void append(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isPythonSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

}  // namespace mb::llm::utf8
