#include "runtimes/llm/text/JsonText.h"
#include "runtimes/llm/text/LlmTextError.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::llm;

namespace {

// A snapshot file that is not JSON is refused naming the file, the problem and the offset
// where the reader stopped (past a string it could not read; for one left open, its opening
// quote).
TEST(SnapshotJsonFiles, TextThatIsNotJsonIsRefusedWithItsPlace) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "unexpected end at offset 0"},
        {R"({"eos_token": "<eos>")", "unexpected end at offset 21"},
        {R"({"eos_token": "<eos>}  )", "unterminated string at offset 14"},
        {"{\"eos_token\": \"<e\nos>\"}", "control character in a string at offset 17"},
        {"{\"eos_token\": \"caf\xC3\"}", "text that is not UTF-8 at offset 18"},
        {"{\"eos_token\": \"\xED\xA0\x80\"}", "text that is not UTF-8 at offset 15"},
        {R"({"eos_token": "\ud800"})", "bad string or escape at offset 22"},
        {R"({"add_bos_token": tru})", "bad value at offset 18"},
        {R"({"eos_token_id": 01})", "bad value at offset 17"},
        {R"({"eos_token_id": [1 2]})", "unexpected character at offset 20"},
        {R"({"eos_token_id": 1,})", "unexpected character at offset 19"},
        {R"({"eos_token_id": 1} {})", "text after the value at offset 20"},
        {std::string(600, '[') + std::string(600, ']'), "nested too deeply at offset 513"},
    };
    for (const auto& c : cases) {
        try {
            (void)parseJson(c.text, "generation_config.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LlmTextError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("generation_config.json: not valid JSON (") + c.message + ")") << c.text;
        }
    }
}

}  // namespace
