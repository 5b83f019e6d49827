/*
 * Recursive-descent reading of JSON from a text view, with one cursor, pos_, that the read methods
 * advance together. object and array handle the punctuation and leave each member or element to a
 * callback, string and number take the scalars, and value builds a tree by calling itself from
 * such callbacks. Whitespace is skipped before a token and not behind it, so end skips once more
 * before checking that the text is used up.
 */
#include "runtimes/llm/text/JsonReader.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Utf8.h"

#include <charconv>

namespace mb::llm {

namespace {
constexpr int kMaxDepth = 512;
}

JsonReader::JsonReader(std::string_view text, std::string fileName) : text_(text), fileName_(std::move(fileName)) {}

void JsonReader::fail(const std::string& problem) const
{
    throw LlmTextError(fileName_ + ": not valid JSON (" + problem + " at offset " + std::to_string(pos_) + ")");
}

void JsonReader::space()
{
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
        ++pos_;
}

void JsonReader::expect(char c)
{
    space();
    if (pos_ >= text_.size() || text_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
}

JsonValue::Type JsonReader::peek()
{
    space();
    if (pos_ >= text_.size()) fail("unexpected end");
    switch (text_[pos_]) {
    case '{': return JsonValue::object;
    case '[': return JsonValue::array;
    case '"': return JsonValue::string;
    case 't':
    case 'f': return JsonValue::boolean;
    case 'n': return JsonValue::null;
    // Anything else goes to number, which rejects it, so value reports a stray letter as a bad
    // value.
    default: return JsonValue::number;
    }
}

void JsonReader::object(const std::function<void(const std::string&)>& member)
{
    expect('{');
    space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return;
    }
    for (;;) {
        // After a comma a key is required, so {"a":1,} fails here on the closing brace.
        const std::string key = string();
        expect(':');
        member(key);
        space();
        if (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        expect('}');
        return;
    }
}

void JsonReader::array(const std::function<void()>& element)
{
    expect('[');
    space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return;
    }
    for (;;) {
        element();
        space();
        if (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        expect(']');
        return;
    }
}

std::string JsonReader::string()
{
    expect('"');
    std::string out;
    for (;;) {
        const size_t start = pos_;
        // Plain bytes are copied as one run. Without the cast, where char is signed, the bytes of
        // multi-byte characters would be negative and count as control characters.
        while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' && static_cast<unsigned char>(text_[pos_]) >= 0x20)
            ++pos_;
        out.append(text_.substr(start, pos_ - start));
        if (pos_ >= text_.size()) fail("unterminated string");
        const char c = text_[pos_++];
        if (c == '"') return out;
        if (c != '\\') fail("control character in a string");
        if (pos_ >= text_.size()) fail("unterminated string");
        const char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto hex4 = [this]() -> char32_t {
                if (pos_ + 4 > text_.size()) fail("short \\u escape");
                unsigned v = 0;
                const auto r = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, v, 16);
                // from_chars stops at the first byte that is not a hex digit, so 12G4 leaves the
                // pointer short and fails.
                if (r.ptr != text_.data() + pos_ + 4) fail("bad \\u escape");
                pos_ += 4;
                return v;
            };
            char32_t cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
                pos_ += 2;
                const char32_t lo = hex4();
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                else {
                    // The high surrogate found no partner, so it becomes U+FFFD and the second
                    // escape stands for itself: D83D then 0041 yields U+FFFD and A.
                    utf8::append(out, 0xFFFD);
                    cp = lo;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            utf8::append(out, cp);
            break;
        }
        default: fail("bad escape");
        }
    }
}

double JsonReader::number()
{
    space();
    const size_t start = pos_;
    while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-'
                                   || text_[pos_] == '+' || text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
        ++pos_;
    double v = 0;
    const auto r = std::from_chars(text_.data() + start, text_.data() + pos_, v);
    if (start == pos_ || r.ptr != text_.data() + pos_) {
        // The loop only gathers characters and from_chars judges them: in 1.2.3 it stops at the
        // second point. Going back makes the error name the start of the value.
        pos_ = start;
        fail("bad value");
    }
    return v;
}

JsonValue JsonReader::value()
{
    // The count is shared by all readers on the thread and bounds the recursion. It is checked
    // before the increment, so failing here leaves it balanced, and Leave takes it back on return
    // or exception. The outermost value enters at 0 and the deepest at 512, so 513 nested values
    // pass and one more fails.
    static thread_local int depth = 0;
    if (depth > kMaxDepth) fail("nested too deeply");
    ++depth;
    struct Leave {
        ~Leave() { --depth; }
    } leave;
    JsonValue v;
    switch (peek()) {
    case JsonValue::object:
        v.type = JsonValue::object;
        object([&](const std::string& key) {
            v.keys.push_back(key);
            v.items.push_back(value());
        });
        break;
    case JsonValue::array:
        v.type = JsonValue::array;
        array([&] { v.items.push_back(value()); });
        break;
    case JsonValue::string:
        v.type = JsonValue::string;
        v.text = string();
        break;
    case JsonValue::boolean:
        v.type = JsonValue::boolean;
        // peek has skipped the whitespace, so pos_ stands on the first letter. Near the end substr
        // returns less, and a cut-off word compares unequal.
        if (text_.substr(pos_, 4) == "true") {
            v.flag = true;
            pos_ += 4;
        } else if (text_.substr(pos_, 5) == "false") {
            pos_ += 5;
        } else {
            fail("bad value");
        }
        break;
    case JsonValue::null:
        if (text_.substr(pos_, 4) != "null") fail("bad value");
        pos_ += 4;
        break;
    case JsonValue::number:
        v.type = JsonValue::number;
        v.num = number();
        break;
    }
    return v;
}

// The tree is built and dropped, so skipped text is still checked for syntax.
void JsonReader::skip() { value(); }

void JsonReader::end()
{
    space();
    if (pos_ != text_.size()) fail("text after the value");
}

JsonValue parseJson(std::string_view text, const std::string& fileName)
{
    JsonReader r(text, fileName);
    JsonValue v = r.value();
    r.end();
    return v;
}

}  // namespace mb::llm
