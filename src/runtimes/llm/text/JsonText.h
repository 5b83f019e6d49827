#pragma once

#include "runtimes/llm/text/JsonValue.h"

#include <simdjson.h>

#include <string>

namespace mb::llm {

// A snapshot file's JSON text under simdjson's On-Demand parser: values are read once, in
// file order, and checked as they are read; large members (a vocabulary, merge lists) entry
// by entry, small ones as a JsonValue (readTree). The parser's errors are LlmTextError
// naming the file and the offset.
class JsonText {
public:
    JsonText(std::string text, std::string fileName);
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    // Calls `read` with the document, which it reads as one value; nothing may follow it.
    template <class Read>
    void read(Read&& read)
    {
        try {
            start();
            read(document_);
            finish();
        } catch (const simdjson::simdjson_error& e) {
            fail(e.error());
        }
    }

private:
    [[noreturn]] void fail(const std::string& problem);
    void start();
    void finish();
    [[noreturn]] void fail(simdjson::error_code error);
    [[noreturn]] void fail(const std::string& problem, size_t offset) const;

    std::string text_;  // the file's bytes and simdjson's padding after them
    size_t size_;
    std::string fileName_;
    simdjson::ondemand::parser parser_;
    simdjson::ondemand::document document_;
};

// The value and everything inside it as a tree, every scalar read and checked.
JsonValue readTree(simdjson::ondemand::value value);

// The whole text as one JsonValue.
JsonValue parseJson(std::string text, const std::string& fileName);

}  // namespace mb::llm
