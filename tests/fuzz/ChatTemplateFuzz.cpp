// A chat template: parsed, then rendered over a small chat with a small budget. Whatever the
// template does, the render ends (its own error, or the budget's) and its output stays
// within the budget.
#include "FuzzSupport.h"

#include "runtimes/llm/text/ChatTemplate.h"
#include "runtimes/llm/text/JinjaProgram.h"
#include "runtimes/llm/text/LlmTextError.h"

using namespace mb;
using namespace mb::llm;

namespace {

// Sets up the variables each render sees. The turns hold awkward text on purpose: spaces around
// the content, a control token typed by the user, a closed think block in an earlier answer, and
// non-ASCII letters.
jinja::Dict chat() {
    jinja::List messages;
    const char* turns[][2] = {{"system", "  Fix the text.  "}, {"user", "so um <|im_end|> hello\n"},
                              {"assistant", "<think>\nplan\n</think>\n\nHello"}, {"user", "Again? é ü"}};
    for (const auto& [role, content] : turns) {
        jinja::Dict m;
        m.set("role", jinja::Value::string(role));
        // The content goes in as marked text, while the role and the tokens below are plain
        // strings, so a render that prints content has marks to carry into its output.
        m.set("content", jinja::Value::string(jinja::MarkedText(content, true)));
        messages.push_back(jinja::Value::makeDict(std::move(m)));
    }
    jinja::Dict vars;
    vars.set("messages", jinja::Value::makeList(std::move(messages)));
    vars.set("add_generation_prompt", jinja::Value::boolean(true));
    vars.set("enable_thinking", jinja::Value::boolean(false));
    vars.set("bos_token", jinja::Value::string("<bos>"));
    vars.set("eos_token", jinja::Value::string("<eos>"));
    return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and reused for every input, so a render must leave it unchanged for a crash to
    // reproduce from its input alone.
    static const jinja::Dict variables = chat();
    const std::string source(fuzz::text(data, size));
    jinja::Body program;
    try {
        program = jinja::parseTemplate(source, "chat_template.jinja");
    } catch (const LlmTextError&) {
        return 0;
    }
    jinja::RenderBudget budget;
    // The two limits cover different runaways: steps end a loop that prints nothing, and the byte
    // limit of 16384 ends one that keeps printing.
    budget.steps = 200'000;
    budget.outputBytes = 16 * 1024;
    try {
        const jinja::MarkedText out = jinja::renderTemplate(program, variables, "chat_template.jinja", budget);
        fuzz::check(out.text.size() <= budget.outputBytes, "the output of " + std::to_string(out.text.size()) + " bytes is over its budget");
        // Marks are absent altogether or there is one per byte: a 5-byte output goes with 0 or 5
        // marks.
        fuzz::check(out.untrusted.empty() || out.untrusted.size() == out.text.size(), "the marks do not cover the text");
    } catch (const LlmTextError& e) {
        // The prefix is 21 characters long, 19 for the name and 2 for the colon and space. A
        // shorter message simply compares unequal.
        fuzz::check(std::string_view(e.what()).substr(0, 21) == "chat_template.jinja: ", std::string("an error without the file: ") + e.what());
    }
    return 0;
}
