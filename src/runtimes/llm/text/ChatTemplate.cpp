/*
 * Finds a snapshot's chat template, parses it once and renders chats with it while keeping track
 * of which output bytes came from messages. Loading picks the source and the special tokens,
 * parses, and then proves the result with a trial render. Rendering turns messages and context
 * into template values, runs the parsed body under a budget that grows with the input, and reduces
 * the per-byte marks of the output to ranges. The parsed program is shared as const, so rendering
 * only reads it.
 */
#include "runtimes/llm/text/ChatTemplate.h"

#include "runtimes/llm/text/JinjaProgram.h"
#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/SnapshotJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace mb::llm {

using jinja::Dict;
using jinja::MarkedText;
using jinja::Value;

// What parsing leaves for every later render. Copies of a ChatTemplate share one instance through
// a pointer to const.
struct ChatTemplate::Program {
    jinja::Body body;
    std::string fileName;
    Dict specialTokens;
};

namespace {

// JSON from the program: strings are untrusted when they come from a message.
Value fromJson(const QJsonValue& v, bool untrusted)
{
    // Whole numbers below 9e15 become integers, so 3 and 3.0 in the JSON both reach the template
    // as the integer 3. The mark is handed down to nested strings, while object keys are stored
    // without it. Null becomes none.
    switch (v.type()) {
    case QJsonValue::Bool: return Value::boolean(v.toBool());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::fabs(d) < 9e15) return Value::integer(static_cast<int64_t>(d));
        return Value::real(d);
    }
    case QJsonValue::String: return Value::string(MarkedText(v.toString().toStdString(), untrusted));
    case QJsonValue::Array: {
        jinja::List items;
        for (const auto& x : v.toArray()) items.push_back(fromJson(x, untrusted));
        return Value::makeList(std::move(items));
    }
    case QJsonValue::Object: {
        Dict d;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) d.set(it.key().toStdString(), fromJson(it.value(), untrusted));
        return Value::makeDict(std::move(d));
    }
    default: return Value::none();
    }
}

// The template's own text, work and values are bounded; on top of them it may show each
// message twice over, spend a step on each byte of it and copy it 16 times with its marks.
constexpr uint64_t kTemplateSteps = 4'000'000;
constexpr size_t kTemplateOutputBytes = 64 * 1024;
constexpr size_t kTemplateMemoryBytes = 40 * 1024 * 1024;

// For 1000 bytes of input this allows 4,001,000 steps, 65,536 + 2,000 = 67,536 bytes of output and
// 41,943,040 + 32,000 bytes of values. Context and content parts are measured as compact JSON, so
// their quotes and escapes count too.
jinja::RenderBudget budgetFor(const std::vector<ChatMessage>& messages, const QJsonObject& extraContext)
{
    size_t input = size_t(QJsonDocument(extraContext).toJson(QJsonDocument::Compact).size());
    for (const auto& m : messages)
        input += m.role.size() + m.content.size() + size_t(QJsonDocument(m.contentParts).toJson(QJsonDocument::Compact).size());
    jinja::RenderBudget budget;
    budget.steps = kTemplateSteps + input;
    budget.outputBytes = kTemplateOutputBytes + 2 * input;
    budget.memoryBytes = kTemplateMemoryBytes + 32 * input;
    return budget;
}

}  // namespace

ChatTemplate::ChatTemplate(std::shared_ptr<const Program> program) : program_(std::move(program)) {}

ChatTemplate ChatTemplate::fromSource(const std::string& source, const std::string& fileName, const QJsonObject& specialTokens)
{
    auto program = std::make_shared<Program>();
    program->body = jinja::parseTemplate(source, fileName);
    program->fileName = fileName;
    // Special tokens come from the snapshot and are stored unmarked, so their bytes do not show up
    // in the untrusted ranges of a prompt.
    for (auto it = specialTokens.begin(); it != specialTokens.end(); ++it)
        program->specialTokens.set(it.key().toStdString(), fromJson(it.value(), false));
    return ChatTemplate(program);
}

ChatTemplate ChatTemplate::load(const std::filesystem::path& snapshotDir)
{
    ChatTemplate loaded = loadSource(snapshotDir);
    // Every request is a system and a user message: a template that fails on the shortest of
    // them, whatever the reason, would fail every request. Its error, with its line, fails the
    // load instead.
    const std::vector<ChatMessage> shortest = {{"system", "Fix the text.", {}}, {"user", "hello", {}}};
    (void)loaded.render(shortest, true, {});
    return loaded;
}

// The separate template file wins over the one embedded in tokenizer_config.json, but the special
// tokens come from tokenizer_config.json in either case.
ChatTemplate ChatTemplate::loadSource(const std::filesystem::path& snapshotDir)
{
    const JsonValue config = readJsonObject(snapshotDir / "tokenizer_config.json", false);
    // The tokens a template may name, as Hugging Face hands them over.
    QJsonObject specials;
    for (const char* key : {"bos_token", "eos_token", "unk_token", "sep_token", "pad_token", "cls_token", "mask_token"}) {
        const std::string content = tokenContent(config[key]);
        // A token without content gets no variable at all, rather than an empty string.
        if (!content.empty()) specials[key] = QString::fromStdString(content);
    }
    if (config["additional_special_tokens"].isArray()) {
        QJsonArray extra;
        for (const auto& t : config["additional_special_tokens"].items) extra.append(QString::fromStdString(tokenContent(t)));
        specials["additional_special_tokens"] = extra;
    }

    if (const auto source = readTextFile(snapshotDir / "chat_template.jinja"))
        return fromSource(*source, "chat_template.jinja", specials);
    const JsonValue& embedded = config["chat_template"];
    if (embedded.isString()) return fromSource(embedded.text, "tokenizer_config.json", specials);
    if (embedded.isArray()) {
        // A list holds several named templates; only the entry called default is used, and a list
        // without one is an error rather than a guess.
        for (const auto& named : embedded.items)
            if (named["name"].stringOr() == "default" && named["template"].isString())
                return fromSource(named["template"].text, "tokenizer_config.json", specials);
        throw LlmTextError("tokenizer_config.json: chat_template has no template named default");
    }
    throw LlmTextError("tokenizer_config.json: the model folder has no chat template (no chat_template.jinja, no chat_template)");
}

RenderedPrompt ChatTemplate::render(const std::vector<ChatMessage>& messages, bool addGenerationPrompt,
                                    const QJsonObject& extraContext) const
{
    jinja::List list;
    for (const auto& m : messages) {
        Dict d;
        d.set("role", Value::string(m.role));
        // Parts replace the content altogether, they are not added to it. Either way the text is
        // marked, while the role above is not.
        d.set("content", m.contentParts.isEmpty() ? Value::string(MarkedText(m.content, true))
                                                  : fromJson(m.contentParts, true));
        list.push_back(Value::makeDict(std::move(d)));
    }
    // The variables Hugging Face's apply_chat_template passes, in its order of precedence.
    Dict vars;
    vars.set("messages", Value::makeList(std::move(list)));
    // Set to none rather than left out, so that a template asking for them finds a defined value
    // that counts as false.
    vars.set("tools", Value::none());
    vars.set("documents", Value::none());
    vars.set("add_generation_prompt", Value::boolean(addGenerationPrompt));
    for (const auto& [k, v] : program_->specialTokens.entries) vars.set(k, v);
    for (auto it = extraContext.begin(); it != extraContext.end(); ++it)
        vars.set(it.key().toStdString(), fromJson(it.value(), false));

    const MarkedText out = jinja::renderTemplate(program_->body, vars, program_->fileName, budgetFor(messages, extraContext));
    RenderedPrompt prompt;
    prompt.text = out.text;
    // Joins runs of marked bytes into half-open ranges: marks 0 1 1 0 1 give [1, 3) and [4, 5).
    // Texts of two messages that touch in the output fall into one range.
    for (size_t i = 0; i < out.untrusted.size();) {
        if (!out.untrusted[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < out.untrusted.size() && out.untrusted[j]) ++j;
        prompt.untrustedRanges.emplace_back(i, j);
        i = j;
    }
    return prompt;
}

}  // namespace mb::llm
