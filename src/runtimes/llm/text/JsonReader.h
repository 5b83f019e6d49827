#pragma once

#include "runtimes/llm/text/JsonValue.h"

#include <functional>
#include <string>
#include <string_view>

namespace mb::llm {

// A pull reader over JSON text: large members (a vocabulary, merge lists) are read entry by
// entry without a tree; small ones as a JsonValue. Errors are LlmTextError naming the file
// and the offset. Strings keep every character as written (no byte-order-mark stripping).
class JsonReader {
public:
    JsonReader(std::string_view text, std::string fileName);

    JsonValue::Type peek();
    // Calls `member` for each key; it must read the member's value.
    void object(const std::function<void(const std::string& key)>& member);
    // Calls `element` for each element; it must read the element.
    void array(const std::function<void()>& element);
    std::string string();
    double number();
    JsonValue value();
    void skip();
    // The whole text is one value.
    void end();

    [[noreturn]] void fail(const std::string& problem) const;

private:
    void space();
    void expect(char c);
    std::string_view text_;
    std::string fileName_;
    size_t pos_ = 0;
};

// The whole text as one JsonValue.
JsonValue parseJson(std::string_view text, const std::string& fileName);

}  // namespace mb::llm
