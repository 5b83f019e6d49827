// The JSON reader of the tokenizer and snapshot files, whole and entry by entry: what it
// reads whole it also reads entry by entry, leaving members unread as the tokenizer does; an
// error is one naming the file and an offset inside the text.
#include "FuzzSupport.h"

#include "runtimes/llm/text/JsonText.h"
#include "runtimes/llm/text/LlmTextError.h"

using namespace mb;
using simdjson::ondemand::json_type;

namespace {

// Every element and every other member read, the rest passed over unread; deep inside,
// whole values (which hold their own nesting limit).
void pull(simdjson::ondemand::value v, int depth) {
    if (depth > 400) {
        (void)llm::readTree(v);
        return;
    }
    switch (json_type(v.type())) {
    case json_type::object: {
        bool read = true;
        for (auto member : v.get_object()) {
            if (read) {
                (void)std::string_view(member.unescaped_key());
                pull(member.value(), depth + 1);
            }
            read = !read;
        }
        break;
    }
    case json_type::array:
        for (auto element : v.get_array()) pull(element.value(), depth + 1);
        break;
    default: (void)llm::readTree(v); break;
    }
}

void checkError(const llm::LlmTextError& e, size_t size) {
    const std::string message = e.what();
    const std::string start = "tokenizer.json: not valid JSON (", offset = " at offset ";
    const size_t at = message.rfind(offset);
    fuzz::check(message.rfind(start, 0) == 0 && at != std::string::npos && message.back() == ')',
                "an error without the file or the offset: " + message);
    fuzz::check(std::stoull(message.substr(at + offset.size())) <= size, "an offset past the end: " + message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::text(data, size));
    std::optional<llm::JsonValue> whole;
    try {
        whole = llm::parseJson(text, "tokenizer.json");
    } catch (const llm::LlmTextError& e) {
        checkError(e, size);
    }
    // Only an object or an array stands as a value of its own.
    if (!whole || (!whole->isObject() && !whole->isArray())) return 0;
    try {
        llm::JsonText json(text, "tokenizer.json");
        json.read([](simdjson::ondemand::document& document) { pull(document.get_value(), 0); });
    } catch (const llm::LlmTextError& e) {
        fuzz::fault(std::string("read whole but not entry by entry: ") + e.what());
    }
    return 0;
}
