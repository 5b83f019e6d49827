/*
 * Tests the chat template interpreter against Jinja run in Python, and tests its limits and errors
 * alone. For the comparison, RenderCase entries are collected, sent to a Python script in one
 * batch, and matched by index with what ChatTemplate renders. The other tests write a template
 * into a fresh folder, load it from there and look for a text in the error. A final test covers
 * the stop and start token ids read from a snapshot's config files. Tests that need Python or the
 * npm packages skip, or print a note and go on, when these are absent.
 */
#include "LlmTextTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include "runtimes/llm/text/ChatTemplate.h"
#include "runtimes/llm/text/GenerationConfig.h"
#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Tokenizer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

using namespace mb;
using namespace mb::llm;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a bare import and looks at the exit code. If Python itself cannot be started,
// waitForFinished returns false, so that too counts as no Jinja.
bool haveJinja()
{
    QProcess p;
    p.start(kPython, {"-c", "import jinja2"});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One render to compare. `tmpl` and `source` must be the same template: the first is rendered
// here, the second is sent to Jinja.
struct RenderCase {
    std::string label;
    ChatTemplate tmpl;
    std::string source;
    // The special tokens `tmpl` was built with. Its render call does not take them, but Jinja has
    // to receive them as context variables.
    QJsonObject specials;
    std::vector<ChatMessage> messages;
    bool addGenerationPrompt = true;
    // Further variables for this render, given to both sides.
    QJsonObject extra;
};

// The variables both renderers get.
QJsonObject pythonContext(const RenderCase& c)
{
    QJsonArray messages;
    for (const auto& m : c.messages) {
        QJsonObject o{{"role", QString::fromStdString(m.role)}};
        // Content parts, when there are any, take the place of the string, so the template sees
        // `content` either as a string or as a list, never both.
        if (m.contentParts.isEmpty()) o["content"] = QString::fromStdString(m.content);
        else o["content"] = m.contentParts;
        messages.append(o);
    }
    // tools and documents are sent as JSON null, which Python reads as None: the names are defined
    // but empty, and a template that tests for them sees none rather than undefined.
    QJsonObject ctx{{"messages", messages}, {"tools", QJsonValue()}, {"documents", QJsonValue()},
                    {"add_generation_prompt", c.addGenerationPrompt}};
    // Special tokens go in first and the extras after them, so an extra of the same name wins.
    for (auto it = c.specials.begin(); it != c.specials.end(); ++it) ctx[it.key()] = it.value();
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) ctx[it.key()] = it.value();
    return ctx;
}

// Our output equals Jinja's byte for byte, or both refuse.
void expectSameAsJinja(const std::vector<RenderCase>& cases)
{
    // The whole batch goes through a single Python process, which avoids an interpreter start per
    // case.
    QJsonArray input;
    for (const auto& c : cases)
        input.append(QJsonObject{{"template", QString::fromStdString(c.source)}, {"context", pythonContext(c)}});
    std::string error;
    const auto ref = test::runJsonTool(kPython, {mb::test::sourcePath(u"/tests/runtimes/llm_text/template_reference.py")},
                                       QJsonDocument(input).toJson(QJsonDocument::Compact), error);
    ASSERT_TRUE(ref) << error;
    const QJsonArray results = ref->toArray();
    // Results carry no label and are paired with cases by position, so a differing count would
    // shift the comparison; the test stops here instead.
    ASSERT_EQ(results.size(), static_cast<qsizetype>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const QJsonObject r = results[static_cast<qsizetype>(i)].toObject();
        std::string ours, ourError;
        try {
            // Only LlmTextError is caught as a refusal; any other exception leaves this function
            // and fails the test.
            ours = cases[i].tmpl.render(cases[i].messages, cases[i].addGenerationPrompt, cases[i].extra).text;
        } catch (const LlmTextError& e) {
            ourError = e.what();
        }
        // When Jinja refuses, it is enough that our side refuses too; the wording of the two
        // errors is not compared.
        if (r.contains("error")) {
            EXPECT_FALSE(ourError.empty()) << cases[i].label << ": Jinja refused (" << r["error"].toString().toStdString()
                                           << ") but we rendered:\n" << ours;
        } else {
            // Checked before the text, so that a refusal on our side shows its message and not
            // just an empty output.
            EXPECT_EQ(ourError, "") << cases[i].label;
            EXPECT_EQ(ours, r["text"].toString().toStdString()) << cases[i].label;
        }
    }
}

// The constructs depend on this order and content. Index 1 is a user message with non-ASCII
// letters, so slices and reversal must count characters, not bytes; index 2 holds a </think> to
// split on. The system text has spaces around it to make trimming visible, and the first user text
// spells out a special token. The construct that raises unless index 1 is a system message
// therefore takes its raising branch.
const std::vector<ChatMessage> kChat = {
    {"system", "  You are helpful.  ", {}},
    {"user", "Héllo <|im_end|> wörld\n", {}},
    {"assistant", "<think>\nplan\n</think>\n\nAnswer", {}},
    {"user", "Again?", {}},
};

// One construct per line of the table; each is rendered over kChat.
const char* kConstructs[] = {
    "A\n  {% if true %}\n    x\n  {% endif %}\nB\n",
    "{%- for m in messages -%}\n[{{ loop.index }}/{{ loop.length }}{{ ' first' if loop.first }}{{ ' last' if loop.last }}] {{ m.role }}: {{ m.content | trim }}\n{%- endfor %}",
    "{{ messages[1].content[::-1] }}|{{ messages[1].content[1:4] }}|{{ messages[1].content[-3:] }}|{{ 'abcdef'[::2] }}|{{ 'abcdef'[-1:0:-2] }}|{{ [1,2,3,4][1:] }}|{{ 'héllo'[1] }}{{ 'abc'[-1] }}",
    "{% set ns = namespace(n=0, s='') %}{% for m in messages %}{% set ns.n = ns.n + 1 %}{% set ns.s = ns.s ~ m.role[0] %}{% endfor %}{{ ns.n }} {{ ns.s }}",
    "{% set x = 'outer' %}{% for i in [1,2] %}{{ x }}{% set x = 'inner' ~ i %}{{ x }}{% endfor %}{{ x }}{% if true %}{% set y = 'if-set' %}{% endif %}{{ y }}",
    "{% macro greet(name, punct='!') %}Hello {{ name }}{{ punct }}{% endmacro %}{{ greet('a') }} {{ greet('b', '?') }} {{ greet(name='c', punct='.') }}",
    "{% for v in [none, 1, 1.5, 'x', [1], {'a': 1}, true, false] %}{{ v is none }},{{ v is string }},{{ v is mapping }},{{ v is number }},{{ v is integer }},{{ v is float }},{{ v is boolean }},{{ v is true }},{{ v is false }},{{ v is iterable }},{{ v is sequence }};{% endfor %}{{ nothing is defined }}{{ nothing is undefined }}{{ 3 is odd }}{{ 4 is even }}{{ 9 is divisibleby 3 }}{{ 2 is in [1,2] }}{{ 'a' is equalto 'a' }}{{ 1 is not none }}",
    "{{ '  x y  ' | trim }}|{{ 'xxhixx' | trim('x') }}|{{ [1,2,3] | length }}|{{ 'héllo' | length }}|{{ [1,2,3] | first }}|{{ [1,2,3] | last }}|{{ ['a','b'] | join(', ') }}|{{ missing | default('dflt') }}|{{ '' | default('e', true) }}|{{ 'MiXed' | lower }}|{{ 'MiXed' | upper }}|{{ 'a-b-c' | replace('-', '+') }}|{{ 42 | string }}|{{ '12' | int + 1 }}|{{ 'x' | int }}|{{ 'abc' | list }}|{{ {'b': 1, 'a': 2} | items | list }}|{{ 'hello world' | title }}|{{ 'hello' | capitalize }}|{{ -3 | abs }}|{{ [1,2,3] | reverse | list }}|{{ '3.5' | float }}",
    "{{ messages | selectattr('role', 'equalto', 'user') | map(attribute='content') | join('|') }}/{{ messages | rejectattr('role', 'equalto', 'user') | list | length }}/{{ messages | map(attribute='role') | list }}/{{ [1, 0, 2] | select | list }}/{{ ['a', 'B'] | map('upper') | join }}/{{ messages | selectattr('role', 'in', ['system', 'assistant']) | list | length }}",
    "{{ {'a': [1, 2.5, 'x\"y\\n', none, true], 'é': {}} | tojson }}|{{ [1, {'k': 'v'}] | tojson(indent=2) }}|{{ {'b': 1, 'a': 2} | tojson(sort_keys=true) }}|{{ 'ünï\\u0001' | tojson }}|{{ messages[0] | tojson }}",
    "{{ 'Hello'.startswith('He') }}{{ 'Hello'.endswith(('x', 'lo')) }}|{{ 'a,b,,c'.split(',') }}|{{ '  a b  c '.split() }}|{{ 'a b c'.split(' ', 1) }}|{{ 'xxaxx'.strip('x') }}|{{ '\\n\\nq\\n'.lstrip('\\n') }}|{{ '  q  '.rstrip() }}|{{ 'aaa'.replace('a', 'b', 2) }}|{{ 'ab'.upper() }}{{ 'AB'.lower() }}|{{ 'hello there'.title() }}|{{ 'abcabc'.find('c') }}|{{ '-'.join(['x','y']) }}|{{ messages[2].content.split('</think>')[-1].lstrip('\\n') }}",
    "{% set d = {'x': 1, 'y': 2} %}{{ d.get('x') }}{{ d.get('z', 'none') }}{{ d.get('z') }}|{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}|{{ d.keys() | list }}|{{ d.values() | list }}|{{ d['y'] }}{{ d.x }}",
    "{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 2 ** 10 }} {{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ 'ab' ~ 1 ~ none }} {{ 'x' * 3 }} {{ [1] + [2] }} {{ 1 < 2 < 3 }} {{ 3 > 2 > 5 }} {{ 'a' in 'cat' }} {{ 'z' not in 'cat' }} {{ 1 in [1,2] }} {{ not true }} {{ true and 'x' }} {{ false or 'y' }} {{ 1 == 1.0 }} {{ 0.1 + 0.2 }} {{ 1e20 }} {{ 1.5e-7 }} {{ 10 / 4 }} {{ 2.0 }} {{ -2 }} {{ 100000000000000000.0 }} {{ 0.0001 }}",
    "{% for n in [1, 2, 3, 4] %}{% if n == 1 %}one{% elif n == 2 %}two{% elif n == 3 %}three{% else %}many{% endif %} {% endfor %}{{ 'yes' if messages else 'no' }}{{ 'a' if false }}",
    "{% for x in [] %}x{% else %}empty{% endfor %}|{% for x in range(10) if x is odd %}{{ x }}{{ ',' if not loop.last }}{% endfor %}|{% for x in range(10) %}{% if x == 2 %}{% continue %}{% endif %}{% if x == 5 %}{% break %}{% endif %}{{ x }}{% endfor %}|{% for x in 'abc' %}{{ loop.previtem | default('^') }}{{ x }}{{ loop.nextitem | default('$') }}{{ loop.cycle('-', '+') }}{{ loop.revindex }}{{ loop.index0 }}{% endfor %}|{% for i in range(2, 8, 3) %}{{ i }}{% endfor %}",
    "{% set block %}  Inner {{ 1 + 1 }}  {% endset %}[{{ block | trim }}]{# a comment #}\n{% filter upper %}shout {{ 'it' }}{% endfilter %}",
    "a  {{- ' b ' -}}  c\n  {%- if true %}  d  {% endif -%}\n  e\n{#- c -#}\n  f  {%+ if true %}g{% endif %}\n    {% if true -%}\n  h\n    {%- endif %}\n",
    "{{ [1, 'a', none, true, 1.0] }} {{ {'k': 'it\\'s'} }} {{ ('a',) }} {{ ('a', 1) }} {{ \"q\\\"\" }} {{ messages[0] }}",
    "{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}bold {{ messages[0].role }}{% endcall %}",
    "{% if messages[1].role != 'system' %}{{ raise_exception('System first') }}{% endif %}ok",
    "{{ nothing.attr }}",
    "{% macro down(n) %}{{ down(n + 1) }}{% endmacro %}{{ down(0) }}",
    "{{ 'tab\\there\\\\n' }}|{{ \"uni\\u00e9\\x41\" }}|{{ 'multi' 'part' }}",
    "{% with a = 1, b = 'x' %}{{ a }}{{ b }}{% endwith %}{{ a is defined }}",
    "line1\r\n{% if true %}\r\nx\r\n{% endif %}\r\nend\r\n",
    "{% macro render(content) %}{% if content is string %}{{ content }}{% elif content is iterable and content is not mapping %}{% for item in content %}{% if 'text' in item %}{{ item.text }}{% endif %}{% endfor %}{% endif %}{% endmacro %}{% for m in messages %}[{{ render(m.content) | trim }}]{% endfor %}",
    "{% set ns = namespace(v='') %}{% set a = 'yes' if messages else 'no' %}{% set ns.v = messages[0].role | string if messages[0].role is string else 'x' %}{{ a }} {{ ns.v }}",
    "{% raw %}{{ not evaluated }} {% if %}{% endraw %}|{{ enable_thinking }}|{{ add_generation_prompt }}|{{ tools }}|{{ bos_token }}",
    // Arithmetic at the edges of a 64-bit integer: powers by squaring, steps that would pass the end.
    "{{ 1 ** 1000000000000 }} {{ (-1) ** 1000000000001 }} {{ 0 ** 10 ** 15 }} {{ 3 ** 39 }} {{ 2 ** 62 }}|{{ range(9223372036854775806, 9223372036854775807, 9223372036854775807) | list }}|{{ 'abc'[::9223372036854775807] }}{{ 'abc'[::-9223372036854775807] }}|{{ [1, 2, 3][1::9223372036854775807] }}",
    "{{ messages | map(attribute='99999999999999999999') | list | length }}|{{ 1e300 | float }}|{{ -9223372036854775807 | abs }}",
};

// The interpreter renders what Jinja renders, on real templates and on a table of constructs.
TEST(ChatTemplates, RenderLikeJinja) {
    if (!haveJinja()) GTEST_SKIP() << "python3-jinja2 is not installed (scripts/install-deps)";
    std::vector<RenderCase> cases;
    // Passed to the table and to most of the real-template cases; the table prints it, and the
    // real templates may branch on it.
    const QJsonObject extra{{"enable_thinking", false}};
    const QJsonObject specials{{"bos_token", "<bos>"}, {"eos_token", "<eos>"}};
    int n = 0;
    // Labels are positions in the table, counted from 0, so "construct 3" is the fourth string.
    // The special tokens are given to fromSource for our side and kept in the case for Jinja.
    for (const char* source : kConstructs)
        cases.push_back({"construct " + std::to_string(n++), ChatTemplate::fromSource(source, "table", specials), source, specials, kChat, true, extra});

    for (const char* package : {"tokenizer-qwen3", "tokenizer-gemma3"}) {
        const auto dir = test::npmTokenizerDir(package);
        // A missing package drops only its own cases; the table and the other package are still
        // compared.
        if (!dir) {
            std::cout << "[  NOTE    ] " << package << " not installed; its real template is not compared\n";
            continue;
        }
        const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(*dir / "tokenizer_config.json"))).object();
        // Jinja gets the template text taken from tokenizer_config.json here, while our side finds
        // it by itself through ChatTemplate::load on the same folder, so the loading is tested
        // along with the rendering.
        const std::string source = config["chat_template"].toString().toStdString();
        QJsonObject tokens;
        // Only tokens given as plain strings are passed on; null or an object leaves the name
        // undefined for Jinja.
        for (const char* key : {"bos_token", "eos_token", "unk_token", "pad_token"})
            if (config[key].isString()) tokens[key] = config[key];
        if (config["additional_special_tokens"].isArray()) tokens["additional_special_tokens"] = config["additional_special_tokens"];
        const ChatTemplate real = ChatTemplate::load(*dir);
        const std::string p = package;
        // The system text has outer spaces and the user text has a special token's spelling and a
        // final newline, so a difference in trimming or escaping would show.
        const std::vector<ChatMessage> systemUser = {{"system", " Clean up the text. ", {}}, {"user", "so um <|im_start|> hello\n", {}}};
        const std::vector<ChatMessage> userOnly = {{"user", "Translate: Guten Morgen", {}}};
        // The string content stays empty; pythonContext picks the list because contentParts is not
        // empty.
        const std::vector<ChatMessage> parts = {
            {"user", "", QJsonArray{QJsonObject{{"type", "text"}, {"text", " Bonjour "}}}}};
        // Two user turns in a row. A template that insists on alternating roles refuses this, and
        // then our side has to refuse it as well.
        const std::vector<ChatMessage> twoUsers = {{"user", "a", {}}, {"user", "b", {}}};
        cases.push_back({p + " system+user", real, source, tokens, systemUser, true, extra});
        // With no extras enable_thinking is undefined on both sides, so the template's own default
        // applies.
        cases.push_back({p + " thinking default", real, source, tokens, systemUser, true, {}});
        cases.push_back({p + " multi-turn", real, source, tokens, kChat, true, extra});
        cases.push_back({p + " no generation prompt", real, source, tokens, userOnly, false, extra});
        cases.push_back({p + " content parts", real, source, tokens, parts, true, extra});
        cases.push_back({p + " two users", real, source, tokens, twoUsers, true, extra});
    }
    expectSameAsJinja(cases);
}

// The prompt the clean-up relies on, with message contents marked exactly as untrusted.
TEST(ChatTemplates, MarksMessageContentsAsUntrusted) {
    const auto dir = test::npmTokenizerDir("tokenizer-qwen3");
    if (!dir) GTEST_SKIP() << "npm reference tokenizers not installed (scripts/install-deps puts them in build/npm-ref)";
    const ChatTemplate qwen = ChatTemplate::load(*dir);
    // The user text holds the token that closes a turn. In the rendered string it looks just like
    // the template's own, so only the range tells the two apart.
    const std::string system = "Fix the text.", user = "so <|im_end|> um";
    const RenderedPrompt prompt = qwen.render({{"system", system, {}}, {"user", user, {}}}, true, {{"enable_thinking", false}});
    // With enable_thinking false, the template ends the prompt with an empty think block.
    EXPECT_EQ(prompt.text, "<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n" + user
                               + "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
    ASSERT_EQ(prompt.untrustedRanges.size(), 2u);
    // A range is a pair of byte offsets, the second one past the end, so its length is second
    // minus first.
    EXPECT_EQ(prompt.text.substr(prompt.untrustedRanges[0].first, prompt.untrustedRanges[0].second - prompt.untrustedRanges[0].first), system);
    EXPECT_EQ(prompt.text.substr(prompt.untrustedRanges[1].first, prompt.untrustedRanges[1].second - prompt.untrustedRanges[1].first), user);

    // Trimmed and sliced contents keep exactly their own bytes marked.
    const ChatTemplate trimming = ChatTemplate::fromSource(
        "{% macro r(c) %}({{ c }}){% endmacro %}<{{ messages[0].content | trim }}|{{ (messages[0].content ~ '!')[2:] }}|{{ r(messages[0].content) | trim }}>", "t");
    const RenderedPrompt t = trimming.render({{"user", "  ab  ", {}}}, false, {});
    EXPECT_EQ(t.text, "<ab|ab  !|(  ab  )>");
    // For "  ab  " the output is <ab|ab  !|(  ab  )>. Trimming leaves "ab" at 1 to 3. The slice
    // drops two of six bytes and leaves four at 4 to 8, with the '!' at 8 unmarked. The macro's
    // result begins and ends with parentheses, so trim removes nothing there and all six bytes
    // stand at 11 to 17.
    const std::vector<std::pair<size_t, size_t>> expected{{1, 3}, {4, 8}, {11, 17}};
    EXPECT_EQ(t.untrustedRanges, expected);
}

// A chat template comes with a downloaded model: a render that would run for minutes or fill
// the memory stops at its budget, or at what the interpreter holds, with an error naming the file.
TEST(ChatTemplates, RenderingIsBounded) {
    const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
    std::string chain = "1", stackDeep = "1";
    // The two chains meet different limits. 10,001 operands pass the 4096 expressions allowed in a
    // tag; 2,001 stay below that but nest deeper than 500.
    for (int i = 0; i < 10000; ++i) chain += " ~ 1";
    for (int i = 0; i < 2000; ++i) stackDeep += " ~ 1";
    // The sizes show why each runaway must stop early. Three nested loops make 10^9 passes, 27
    // doublings make 2^27 bytes, and the large output would be 100,000,000 bytes. Replacing the
    // empty string in 60,000 characters inserts at 60,001 places and gives 660,010 bytes. Lists
    // built from shared halves hold little but unfold when walked: 16 levels print 65,536 copies
    // of 1,000 characters, and 60 levels mean 2^60 comparisons. The smallest 64-bit integer is
    // -2^63, and its negation, 2^63, does not fit.
    const struct {
        const char* what;
        std::string source;
        const char* message;
    } cases[] = {
        {"nested loops", "{% for a in range(1000) %}{% for b in range(1000) %}{% for c in range(1000) %}{% endfor %}{% endfor %}{% endfor %}",
         "chat template: the rendering exceeds its budget of"},
        {"a text doubled in a loop", "{% set ns = namespace(s='x') %}{% for i in range(27) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s | length }}",
         "bytes exceeds its budget of"},
        {"a large output", "{% for i in range(100000) %}{{ 'x' * 1000 }}{% endfor %}", "bytes exceeds its budget of"},
        {"one large repetition", "{{ 'x' * 16000000 }}", "bytes exceeds its budget of"},
        {"a growing replacement", "{{ ('x' * 60000).replace('', 'yyyyyyyyyy') | length }}", "bytes exceeds its budget of"},
        {"a list printed through shared halves",
         "{% set ns = namespace(a=['x' * 1000]) %}{% for i in range(16) %}{% set ns.a = [ns.a, ns.a] %}{% endfor %}{{ ns.a | tojson | length }}",
         "exceeds its budget of"},
        {"a list compared through shared halves",
         "{% set ns = namespace(a=[1], b=[1]) %}{% for i in range(60) %}{% set ns.a = [ns.a, ns.a] %}{% set ns.b = [ns.b, ns.b] %}{% endfor %}{{ ns.a == ns.b }}",
         "chat template: the rendering exceeds its budget of"},
        {"a namespace holding itself", "{% set ns = namespace() %}{% set ns.me = ns %}{{ ns }}", "a namespace cannot hold a namespace"},
        {"lists nested in a loop", "{% set ns = namespace(l=[]) %}{% for i in range(100000) %}{% set ns.l = [ns.l] %}{% endfor %}",
         "values nested more than 100 deep"},
        {"caller kept past its call block",
         "{% set ns = namespace(c=none) %}{% macro m() %}{% set ns.c = caller %}{% endmacro %}{% for i in [1] %}{% call m() %}x{{ i }}{% endcall %}{% endfor %}{% set f = ns.c %}{{ f() }}",
         "caller() called after its call block ended"},
        {"parentheses nested deep", "{{ " + deep + " }}", "nested more than 100 deep"},
        {"a long chain", "{{ " + chain + " }}", "a tag of more than 4096 expressions"},
        {"a chain deeper than the stack", "{{ " + stackDeep + " }}", "nested more than 500 deep"},
        {"negating the smallest integer", "{{ -(-9223372036854775807 - 1) }}", "integer too large"},
        {"dividing the smallest integer by -1", "{{ (-9223372036854775807 - 1) // -1 }}", "integer too large"},
        {"an integer of 1e300", "{{ 1e300 | int }}", "cannot convert"},
        {"the absolute smallest integer", "{{ (-9223372036854775807 - 1) | abs }}", "integer too large"},
        {"indenting past the budget", "{{ [1] | tojson(indent=100000000) }}", "exceeds its budget of"},
    };
    for (const auto& c : cases) {
        const auto dir = test::freshDir("bounded");
        // The template goes through a real file because the error must begin with that file's
        // name.
        test::writeFile(dir / "chat_template.jinja", c.source);
        try {
            // Loading and rendering share the try block: a case passes whether the template is
            // refused at load or only when rendered.
            const ChatTemplate t = ChatTemplate::load(dir);
            const std::string out = t.render(kChat, true, {}).text;
            // Prints the size alone, as the text that got through could be huge.
            ADD_FAILURE() << c.what << ": rendered " << out.size() << " bytes";
        } catch (const LlmTextError& e) {
            const std::string message = e.what();
            // rfind with position 0 looks only at the start, so this checks a prefix.
            EXPECT_EQ(message.rfind("chat_template.jinja: ", 0), 0u) << c.what << ": " << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        }
    }
}

// The budget is generous for what real templates do: long conversations and a message larger
// than the template's own output budget render in full.
TEST(ChatTemplates, RealTemplatesRenderLongConversations) {
    const std::vector<ChatMessage> conversation = [] {
        std::vector<ChatMessage> turns;
        // 199 turns alternate from user to user, so both ends of the chat are user turns and
        // templates that demand alternation accept it. Each turn is 2,001 bytes, about 398,000 in
        // all.
        for (int i = 0; i < 199; ++i) turns.push_back({i % 2 ? "assistant" : "user", std::string(2000, char('a' + i % 26)) + "\n", {}});
        return turns;
    }();
    // One message of 200 KiB, or 204,800 bytes, where the other chat has many small ones.
    const std::vector<ChatMessage> transcript = {{"system", "Summarise the meeting.", {}}, {"user", std::string(200 * 1024, 'w'), {}}};
    int rendered = 0;
    for (const char* package : {"tokenizer-qwen3", "tokenizer-gemma3"}) {
        const auto dir = test::npmTokenizerDir(package);
        if (!dir) continue;
        const ChatTemplate real = ChatTemplate::load(*dir);
        for (const std::vector<ChatMessage>* messages : {&conversation, &transcript}) {
            size_t input = 0;
            for (const auto& m : *messages) input += m.content.size();
            const RenderedPrompt p = real.render(*messages, true, {{"enable_thinking", false}});
            // The output must be longer than all contents together: the template adds its turn
            // markers, so a shorter result would mean that text was lost.
            EXPECT_GT(p.text.size(), input) << package;
            ++rendered;
        }
    }
    // Needs no npm package, so a large message is rendered in full at least once on each machine.
    const ChatTemplate plain = ChatTemplate::fromSource("{% for m in messages %}<{{ m.role }}>{{ m.content | trim }}{% endfor %}", "t");
    EXPECT_GT(plain.render(transcript, true, {}).text.size(), 200u * 1024);
    if (rendered == 0) std::cout << "[  NOTE    ] npm reference tokenizers not installed; only the plain template rendered\n";
}

// Every request is a system and a user message: a template that fails on the shortest of them
// would fail every request, so the snapshot's load fails instead, naming the file and the line.
// Runaways are refused by the interpreter's accounting before they are made: no load holds
// 64 MiB at once. A template that refuses only other chats loads.
TEST(ChatTemplates, ATemplateThatFailsOnTheShortestChatFailsItsLoad) {
    // 1000 * 1000 * 1000 passes with an empty body: nothing is output, so only counting the work
    // can stop it.
    const std::string loops = "{% for a in range(1000) %}{% for b in range(1000) %}{% for c in range(1000) %}{% endfor %}{% endfor %}{% endfor %}";
    const char* overBudget = "chat_template.jinja: chat template: the rendering exceeds its budget of";
    const struct {
        const char* what;
        const char* file;
        std::string text;
        const char* refusal;  // the message's start; none: loads
        const char* ending = "";
    } cases[] = {
        {"nested loops", "chat_template.jinja", loops, overBudget},
        {"doubling in tokenizer_config.json", "tokenizer_config.json",
         R"({"chat_template": "{% set ns = namespace(s='x') %}{% for i in range(27) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s }}"})",
         "tokenizer_config.json: chat template: a text of"},
        {"a refusal of the shortest chat", "chat_template.jinja", "{{ raise_exception('no system messages') }}",
         "chat_template.jinja: chat template line 1: the chat template refused the messages: no system messages"},
        {"a failure on these messages", "chat_template.jinja", "{{ messages[5].content }}{{ 1 // 0 }}",
         "chat_template.jinja: chat template line 1: '' is undefined"},
        {"a range of a billion", "chat_template.jinja", "\n{% for i in range(10**9) %}{% endfor %}",
         "chat_template.jinja: chat template line 2: range() too long"},
        {"a macro recursing without end", "chat_template.jinja", "\n{% macro down(n) %}{{ down(n + 1) }}{% endmacro %}{{ down(0) }}",
         "chat_template.jinja: chat template line 2: macros nested more than 200 deep"},
        {"an integer past 64 bits", "chat_template.jinja", "\n{{ 10 ** 10 ** 10 }}", "chat_template.jinja: chat template line 2: integer too large"},
        {"values nested 100 deep", "chat_template.jinja",
         "\n{% set ns = namespace(l=[]) %}{% for i in range(200) %}{% set ns.l = [ns.l] %}{% endfor %}",
         "chat_template.jinja: chat template line 2: values nested more than 100 deep"},
        {"a list of 16 million", "chat_template.jinja", "\n{% set l = [1] * 16777216 %}", overBudget, " (line 2)"},
        {"a list of a million", "chat_template.jinja", "\n{% set l = [1] * 1000000 %}", overBudget, " bytes of values (line 2)"},
        {"loops over a million", "chat_template.jinja",
         "\n{% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}", overBudget,
         " bytes of values (line 2)"},
        {"the messages a million times", "chat_template.jinja", "\n{% set l = messages * 1000000 %}", overBudget,
         " bytes of values (line 2)"},
        {"a refusal of longer chats", "chat_template.jinja",
         "{% if messages | length > 2 %}{{ raise_exception('one question at a time') }}{% endif %}ok", nullptr},
        {"an empty list repeated endlessly", "chat_template.jinja", "{{ [] * 1000000000000000000 }}", nullptr},
    };
    // Where allocations cannot be counted, the messages are still checked and only the memory
    // limit is left out.
    const bool counted = test::AllocationCounter::available();
    for (const auto& c : cases) {
        const auto dir = test::freshDir("fails-on-the-shortest");
        // Written before the case's own file, because one case uses this same name and its text
        // has to replace the empty object.
        test::writeFile(dir / "tokenizer_config.json", "{}");
        test::writeFile(dir / c.file, c.text);
        // Created after the files are written and right before the load, new for each case, so the
        // peak does not include earlier cases.
        const test::AllocationCounter allocated;
        try {
            // There is no render call: load itself tries the template on a short chat, and that is
            // where these errors come from.
            ChatTemplate::load(dir);
            EXPECT_EQ(c.refusal, nullptr) << c.what << ": loaded";
        } catch (const LlmTextError& e) {
            const std::string message = e.what();
            // ASSERT rather than EXPECT: the lines below use the refusal as a string, which must
            // not be null.
            ASSERT_NE(c.refusal, nullptr) << c.what << ": " << message;
            EXPECT_EQ(message.rfind(c.refusal, 0), 0u) << c.what << ": " << message;
            EXPECT_TRUE(message.ends_with(c.ending)) << c.what << ": " << message;
        }
        // 64 << 20 is 67,108,864 bytes. The limit holds for templates that load as well as for
        // refused ones.
        if (counted) EXPECT_LT(allocated.peak(), 64 << 20) << c.what << ": bytes held at once";
    }
}

// Templates the interpreter cannot render faithfully are refused at load, naming the construct.
TEST(ChatTemplates, UnsupportedConstructsAreRefusedAtLoad) {
    // Each source has one unsupported or malformed piece, and `named` is how the error must point
    // to it. For the unfinished sum there is no construct to name, so the line number has to do.
    const struct {
        const char* source;
        const char* named;
    } cases[] = {
        {"{% include 'other.jinja' %}", "tag 'include'"},
        {"{{ messages | wordcount }}", "filter 'wordcount'"},
        {"{{ x is escaped }}", "test 'escaped'"},
        {"{{ 'a {}'.format(1) }}", "method 'format'"},
        {"{{ lipsum(2) }}", "function 'lipsum'"},
        {"{% for m in messages recursive %}{% endfor %}", "recursive loops"},
        {"{% if messages %}never closed", "missing end tag"},
        {"{{ 1 + }}", "line 1"},
    };
    for (const auto& c : cases) {
        const auto dir = test::freshDir("template");
        test::writeFile(dir / "chat_template.jinja", c.source);
        try {
            // Load alone must throw, so that an unsupported construct is reported even if it sits
            // in a branch that few chats reach.
            ChatTemplate::load(dir);
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const LlmTextError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("chat_template.jinja"), std::string::npos) << message;
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
        }
    }
    // A folder with a tokenizer config but no template in either place: loading must throw, not
    // return an empty template.
    const auto none = test::freshDir("no-template");
    test::writeFile(none / "tokenizer_config.json", "{\"eos_token\": \"<eos>\"}");
    EXPECT_THROW(ChatTemplate::load(none), LlmTextError);
}

// Stop ids come from both files, without duplicates; bad ids name their file.
TEST(GenerationSettings, StopAndBosIdsFromTheSnapshot) {
    // The smallest tokenizer the tests need: two vocabulary entries and three special tokens.
    // <eos> is 2, <end_of_turn> is 3 and <bos> is 4, which are the ids expected below.
    const std::string tokenizer = R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 1}, "merges": []},
        "added_tokens": [{"id": 2, "content": "<eos>", "special": true}, {"id": 3, "content": "<end_of_turn>", "special": true},
                         {"id": 4, "content": "<bos>", "special": true}]})";
    // In the first row generation_config.json lists 2 and 3, and the eos_token, here an object
    // with a content field, is 3 again, so the result stays {2, 3}. In the second, 2 comes from
    // one file and 3 from the other. A null or absent bos_token gives no id, and an absent
    // add_bos_token means false. The third row has no generation_config.json and takes 2 from
    // <eos> alone.
    const struct {
        const char* generation;
        const char* config;
        std::vector<int32_t> stops;
        std::optional<int32_t> bos;
        bool addBos;
    } cases[] = {
        {R"({"eos_token_id": [2, 3]})", R"({"eos_token": {"content": "<end_of_turn>"}, "bos_token": "<bos>", "add_bos_token": true})", {2, 3}, 4, true},
        {R"({"eos_token_id": 2})", R"({"eos_token": "<end_of_turn>", "bos_token": null})", {2, 3}, std::nullopt, false},
        {nullptr, R"({"eos_token": "<eos>"})", {2}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto dir = test::freshDir("generation");
        test::writeFile(dir / "tokenizer.json", tokenizer);
        // A null entry leaves the file out. freshDir has emptied the folder, so the file of the
        // previous case cannot be read by mistake.
        if (c.generation) test::writeFile(dir / "generation_config.json", c.generation);
        test::writeFile(dir / "tokenizer_config.json", c.config);
        const auto t = Tokenizer::load(dir);
        // The tokenizer is passed in because tokenizer_config.json gives tokens as text, which has
        // to be turned into ids.
        const GenerationConfig g = loadGenerationConfig(dir, *t);
        EXPECT_EQ(g.stopTokenIds, c.stops) << c.config;
        EXPECT_EQ(g.bosTokenId, c.bos) << c.config;
        EXPECT_EQ(g.addBosToken, c.addBos) << c.config;
    }
    const auto bad = test::freshDir("generation-bad");
    test::writeFile(bad / "tokenizer.json", tokenizer);
    // The id is a string where a number or a list of numbers belongs. The tokenizer itself is
    // sound and loads outside the try block, so only the settings are under test.
    test::writeFile(bad / "generation_config.json", R"({"eos_token_id": "two"})");
    const auto t = Tokenizer::load(bad);
    try {
        loadGenerationConfig(bad, *t);
        ADD_FAILURE() << "accepted a string id";
    } catch (const LlmTextError& e) {
        EXPECT_NE(std::string(e.what()).find("generation_config.json"), std::string::npos) << e.what();
    }
}

}  // namespace
