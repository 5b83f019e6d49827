// The JSON reader of the tokenizer and snapshot files, whole and entry by entry: what it
// reads whole it also reads entry by entry.
#include "FuzzSupport.h"

#include "runtimes/llm/text/JsonReader.h"
#include "runtimes/llm/text/LlmTextError.h"

using namespace mb;

namespace {

// Every value read through the pull interface, as the tokenizer reads its large members;
// deep inside, whole values (which hold their own nesting limit).
void pull(llm::JsonReader& r, int depth) {
    if (depth > 400) {
        r.skip();
        return;
    }
    switch (r.peek()) {
    case llm::JsonValue::object: r.object([&](const std::string&) { pull(r, depth + 1); }); break;
    case llm::JsonValue::array: r.array([&] { pull(r, depth + 1); }); break;
    case llm::JsonValue::string: (void)r.string(); break;
    case llm::JsonValue::number: (void)r.number(); break;
    default: r.skip(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::text(data, size);
    bool whole = true, pulled = true;
    try {
        (void)llm::parseJson(text, "tokenizer.json");
    } catch (const llm::LlmTextError&) {
        whole = false;
    }
    try {
        llm::JsonReader r(text, "tokenizer.json");
        pull(r, 0);
        r.end();
    } catch (const llm::LlmTextError&) {
        pulled = false;
    }
    fuzz::check(pulled || !whole, "read whole but not entry by entry");
    return 0;
}
