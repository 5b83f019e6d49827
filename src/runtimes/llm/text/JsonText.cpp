/*
 * Reads JSON through simdjson's on-demand parser and reports errors with file name, problem and
 * offset. The constructor pads the text, start runs the parser's first pass, values are then taken
 * from the document in order, and finish rejects what is left behind them. tree copies a value and
 * all under it into a JsonValue, which then no longer needs the parser's buffers. First-pass
 * errors get their offset from a separate scan, later ones from the document's position.
 */
#include "runtimes/llm/text/JsonText.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Utf8.h"

#include <algorithm>

namespace mb::llm {

namespace {

using simdjson::ondemand::json_type;

constexpr int kMaxDepth = 512;

std::string problemOf(simdjson::error_code error)
{
    switch (error) {
    case simdjson::UTF8_ERROR: return "text that is not UTF-8";
    case simdjson::UNCLOSED_STRING: return "unterminated string";
    case simdjson::UNESCAPED_CHARS: return "control character in a string";
    case simdjson::STRING_ERROR: return "bad string or escape";
    case simdjson::TAPE_ERROR: return "unexpected character";
    case simdjson::EMPTY:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "unexpected end";
    case simdjson::TRAILING_CONTENT: return "text after the value";
    case simdjson::DEPTH_ERROR: return "nested too deeply";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
    case simdjson::NUMBER_ERROR:
    case simdjson::INCORRECT_TYPE: return "bad value";
    default: return simdjson::error_message(error);
    }
}

// Where the first pass's check failed (it names no place): the first byte that is not
// UTF-8, or inside a string the first control character or the quote that opens one left open.
size_t firstPassFault(std::string_view text, simdjson::error_code error)
{
    if (error == simdjson::UTF8_ERROR) {
        std::string valid;
        utf8::appendValid(text, true, valid);
        // With both ends given, mismatch stops at the shorter text, so a copy of another length is
        // still compared within bounds.
        return static_cast<size_t>(std::mismatch(text.begin(), text.end(), valid.begin(), valid.end()).first - text.begin());
    }
    bool inString = false;
    size_t opened = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!inString) {
            if (c == '"') {
                inString = true;
                opened = i;
            }
        } else if (c == '\\') {
            // The escaped byte is stepped over, so an escaped quote does not close the string.
            ++i;
        } else if (c == '"') {
            inString = false;
        } else if (c < 0x20) {
            return i;
        }
    }
    // In {"a": "b the quote at offset 6 is left open, so the result is 6.
    return inString ? opened : text.size();
}

// Value is the document itself or a value inside it. On-demand values are read forward and once,
// so each child is finished before the loop moves on.
template <class Value>
JsonValue tree(Value& v, int depth)
{
    if (depth > kMaxDepth) throw simdjson::simdjson_error(simdjson::DEPTH_ERROR);
    JsonValue out;
    const json_type type = v.type();
    switch (type) {
    case json_type::object:
        out.type = JsonValue::object;
        for (auto member : v.get_object()) {
            // The unescaped key is a view into the parser's buffer and is copied here. Keys and
            // items grow in step, and a repeated key is kept twice.
            out.keys.emplace_back(member.unescaped_key().value());
            simdjson::ondemand::value inner = member.value();
            out.items.push_back(tree(inner, depth + 1));
        }
        break;
    case json_type::array:
        out.type = JsonValue::array;
        for (auto element : v.get_array()) {
            simdjson::ondemand::value inner = element.value();
            out.items.push_back(tree(inner, depth + 1));
        }
        break;
    case json_type::string:
        out.type = JsonValue::string;
        out.text = std::string_view(v.get_string());
        break;
    case json_type::number:
        out.type = JsonValue::number;
        // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        out.num = v.get_double();
        break;
    case json_type::boolean:
        out.type = JsonValue::boolean;
        out.flag = v.get_bool();
        break;
    case json_type::null:
        // The type is judged by the first letter alone, so a word such as nul is caught only here.
        if (!v.is_null()) throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
        break;
    }
    return out;
}

}  // namespace

// size_ is taken from text_ after the move but before the padding, so text_ must be initialised
// first and offsets refer to the given text.
JsonText::JsonText(std::string text, std::string fileName)
    : text_(std::move(text)), size_(text_.size()), fileName_(std::move(fileName))
{
    // The parser reads whole blocks, past the last byte (readTextFile leaves room for them).
    text_.append(simdjson::SIMDJSON_PADDING, ' ');
}

void JsonText::start()
{
    if (const auto error = parser_.iterate(text_.data(), size_, text_.size()).get(document_))
        fail(problemOf(error), firstPassFault(std::string_view(text_).substr(0, size_), error));
}

void JsonText::finish()
{
    // The document's place is past its end only when nothing follows the value.
    const char* at = nullptr;
    if (document_.current_location().get(at) == simdjson::SUCCESS) fail(problemOf(simdjson::TRAILING_CONTENT));
}

void JsonText::fail(const std::string& problem)
{
    const char* at = nullptr;
    // The position may lie in the padding, hence the limit at size_. Without a position the end of
    // the text is named.
    const size_t offset = document_.current_location().get(at) == simdjson::SUCCESS
        ? std::min(static_cast<size_t>(at - text_.data()), size_)
        : size_;
    fail(problem, offset);
}

void JsonText::fail(simdjson::error_code error)
{
    // A text that ends early ends at its end, not at the last value the parser stood on.
    if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) fail(problemOf(error), size_);
    fail(problemOf(error));
}

void JsonText::fail(const std::string& problem, size_t offset) const
{
    throw LlmTextError(fileName_ + ": not valid JSON (" + problem + " at offset " + std::to_string(offset) + ")");
}

// Depth counts from this value, wherever it stands in the document.
JsonValue readTree(simdjson::ondemand::value value) { return tree(value, 0); }

JsonValue parseJson(std::string text, const std::string& fileName)
{
    JsonText json(std::move(text), fileName);
    JsonValue v;
    json.read([&v](simdjson::ondemand::document& document) { v = tree(document, 0); });
    return v;
}

}  // namespace mb::llm
