/*
 * Pins how one part of a meeting transcript is put into a prompt and how the text that comes back
 * is turned into data. The tests follow that path: building the part prompt, strict JSON parsing,
 * finding an object inside surrounding prose, converting single values to text, and finally the
 * whole extraction with its status. The cases are mostly tables of literal answers, and no state
 * is shared between tests, so they can run in any order.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace notestest;
using Status = MeetingSummarizer::ExtractionStatus;
using Item = MeetingSummarizer::ExtractedItem;

TEST(MeetingSummarizerAnswers, ThePartTextCarriesContextAndNumbers) {
    // An empty context produces the "(none - ...)" line without the <<< and >>> markers; the
    // transcript itself is still fenced.
    const QString first = MeetingSummarizer::partPrompt(u8("hello there"), QString(), 1, 1);
    EXPECT_EQ(first, u8("PREVIOUS CONTEXT (read-only: the end of the preceding part, already processed - extract "
                        "nothing from it, use it only to resolve who \"I\", \"he\", \"she\" or \"this\" refers to):\n"
                        "(none - this is the start of the meeting)\n\nTRANSCRIPT PART 1 of 1:\n<<<\nhello there\n>>>"));
    // With a context present, that text gets its own fence ahead of the transcript. Only the tail
    // is compared, because the heading wording is already pinned above.
    const QString second = MeetingSummarizer::partPrompt(u8("part"), u8("the end"), 2, 5);
    EXPECT_TRUE(second.endsWith(u8(":\n<<<\nthe end\n>>>\n\nTRANSCRIPT PART 2 of 5:\n<<<\npart\n>>>")));
}

TEST(MeetingSummarizerAnswers, TheStrictParseTakesOnlyStandardObjects) {
    struct Case {
        const char* text;
        bool parses;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"a": 1})", true},
             {R"([1, 2])", false},
             {R"("text")", false},
             {R"({"a": 1,})", false},
             {R"({"a": [1, 2,]})", false},
             {"{\u201Ca\u201D: 1}", false},
             {R"({'a': 1})", false},
             {R"({"a": 1} trailing)", false},
             {R"({a: 1})", false},
             {R"({"a": 01})", false},
             {R"({"a": .5})", false},
             {R"({"a": NaN})", false},
             {R"({"a": "tab	inside"})", false},
             {R"({"a": "\u00e9", "b": [true, null, -1.5e3]})", true},
             {"{\"a\": 1}\n  ", true},
             {R"({"a": "\q"})", false},
             {R"({"a": 1.})", false},
             {R"({"a": -})", false},
             {R"({"a": 1e})", false},
             {R"({"a": 0.5e-3, "b": "\"\\\/\b\f\n\r\t"})", true},
             {R"({"a" 1})", false},
             {R"({"a": [1 2]})", false},
             {R"({"a": tru})", false},
             {"", false},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MeetingSummarizer::parseJSONObject(u8(c.text)).has_value(), c.parses);
    }
}

TEST(MeetingSummarizerAnswers, DeepNestingIsRefusedNotFollowed) {
    // The brackets balance, so the text is well formed and only its depth of 100000 can cause the
    // refusal. Unlimited recursion on such input could exhaust the stack.
    const QString deep = u8("{\"a\": ") + QString(u8("[")).repeated(100000) + QString(u8("]")).repeated(100000) + u8("}");
    EXPECT_FALSE(MeetingSummarizer::parseJSONObject(deep));
    // The same shape at depth 100 must still parse, so a depth limit has to lie somewhere between
    // the two values.
    const QString fine = u8("{\"a\": ") + QString(u8("[")).repeated(100) + QString(u8("]")).repeated(100) + u8("}");
    EXPECT_TRUE(MeetingSummarizer::parseJSONObject(fine));
}

TEST(MeetingSummarizerAnswers, TheFinderRepairsOneDefectAndSkipsToTheNextBrace) {
    struct Case {
        const char* name;
        const char* answer;
        std::optional<const char*> key;  // the key the found object has, none when nothing is found
    };
    // A trailing comma or curly quotes alone can be repaired. With both in one object neither
    // repair is enough, so the search moves to the next brace and returns {"inner": 1}. The
    // unclosed case ends the same way: two braces open, one closes, and only the inner object is
    // complete. Braces and escaped quotes inside strings must not count towards the balance.
    const std::vector<Case> cases = {
        {"fenced", "```json\n{\"summary\": \"x\"}\n```", "summary"},
        {"prose around", "Here you go: {\"summary\": \"x\"} Hope it helps.", "summary"},
        {"trailing comma", "{\"summary\": \"x\",}", "summary"},
        {"typographic quotes", "{\u201Csummary\u201D: \u201Cx\u201D}", "summary"},
        {"both repairs at once fail, the inner object is next", "{\u201Couter\u201D: {\"inner\": 1}, }", "inner"},
        {"brace inside a string", "{\"summary\": \"a } and { b\"}", "summary"},
        {"escaped quote inside a string", "{\"summary\": \"say \\\"}\\\" now\"}", "summary"},
        {"never closes, inner object tried", "{\"outer\": {\"inner\": 2}", "inner"},
        {"fence inside stays", "text ```{\"summary\": 1}``` more", "summary"},
        {"no brace", "nothing here", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = MeetingSummarizer::findJSONObject(u8(c.answer));
        // Must stay an ASSERT: it guarantees that o holds an object whenever c.key is set, which
        // the dereference below relies on.
        ASSERT_EQ(o.has_value(), c.key.has_value());
        if (c.key) {
            EXPECT_TRUE(o->contains(u8(*c.key)));
        }
    }
}

TEST(MeetingSummarizerAnswers, ValuesConvertToText) {
    const auto object = MeetingSummarizer::parseJSONObject(
        u8(R"({"s": "  padded \n", "n": 5, "f": 2.5, "t": true, "no": false, "null": null, "a": [1], "o": {}})"));
    ASSERT_TRUE(object);
    // Wraps each value in an optional because stringValue also accepts nullopt, the case checked
    // last.
    auto value = [&](const char* k) { return std::optional<QJsonValue>(object->value(u8(k))); };
    EXPECT_EQ(MeetingSummarizer::stringValue(value("s")), u8("padded"));
    EXPECT_EQ(MeetingSummarizer::stringValue(value("n")), u8("5"));
    EXPECT_EQ(MeetingSummarizer::stringValue(value("f")), u8("2.5"));
    EXPECT_EQ(MeetingSummarizer::stringValue(value("t")), u8("1"));
    EXPECT_EQ(MeetingSummarizer::stringValue(value("no")), u8("0"));
    // Null, arrays and objects all become empty text instead of being serialised. QString()
    // compares equal to "", so these checks do not tell a null string from an empty one.
    EXPECT_EQ(MeetingSummarizer::stringValue(value("null")), QString());
    EXPECT_EQ(MeetingSummarizer::stringValue(value("a")), QString());
    EXPECT_EQ(MeetingSummarizer::stringValue(value("o")), QString());
    EXPECT_EQ(MeetingSummarizer::stringValue(std::nullopt), QString());
}

TEST(MeetingSummarizerAnswers, AnswersMapToTheirStatus) {
    struct Case {
        const char* name;
        const char* answer;
        Status status;
        int tasks;
    };
    // A cut answer is partial if at least one action item was complete, here two of three, and
    // failed if none was. Valid JSON can fail too, when it holds only changes and speakers. A
    // blank task or a plain string as an entry makes the answer malformed, yet good entries
    // survive: "keep" is still counted. A single string for decisions is tolerated as ok.
    const std::vector<Case> cases = {
        {"fenced complete", "```json\n{\"action_items\": [{\"owner\": \"Anna\", \"task\": \"send\"}], \"summary\": \"s\"}\n```",
         Status::ok, 1},
        {"cut in the third item",
         "{\"action_items\": [{\"owner\": \"A\", \"task\": \"one\"}, {\"owner\": \"B\", \"task\": \"two\"}, {\"owner\": "
         "\"C\", \"ta",
         Status::partial, 2},
        {"cut before the first item is complete", "{\"action_items\": [{\"owner\": \"A\", \"ta", Status::failed, 0},
        {"only changes and speakers", "{\"changes\": [{\"what\": \"moved\"}], \"speakers\": {\"S1\": \"Anna\"}}",
         Status::failed, 0},
        {"entry with empty task", "{\"action_items\": [{\"owner\": \"A\", \"task\": \" \"}, {\"task\": \"keep\"}]}",
         Status::malformed, 1},
        {"entry as a plain string", "{\"action_items\": [\"do it\"], \"summary\": \"s\"}", Status::malformed, 0},
        {"items not a list", "{\"action_items\": {\"task\": \"x\"}, \"summary\": \"s\"}", Status::malformed, 0},
        {"decisions as one string", "{\"decisions\": \"we agreed\", \"summary\": \"s\"}", Status::ok, 0},
        {"empty answer", "", Status::failed, 0},
        {"no json", "I could not find anything.", Status::failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [e, status] = MeetingSummarizer::parseExtraction(u8(c.answer), 3);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(e.actionItems.size(), c.tasks);
        // The part number passed to parseExtraction is stamped on every item, so items can be
        // traced back to their part.
        for (const Item& i : e.actionItems) EXPECT_EQ(i.part, 3);
        if (c.status == Status::partial) {
            EXPECT_TRUE(e.decisions.isEmpty());
            EXPECT_TRUE(e.summary.isEmpty());
        }
    }
}

TEST(MeetingSummarizerAnswers, AFullAnswerFillsEveryField) {
    // Four changes go in and two come out: the entry without "what" and the bare 7 are dropped,
    // yet the status stays ok. Numbers are accepted as a task or a decision, giving "5" and "2".
    // Speakers with blank names disappear, and the key " S4 " is trimmed to "S4".
    const auto [e, status] = MeetingSummarizer::parseExtraction(
        u8(R"({"action_items": [{"task": 5, "evidence_quote": " q "}],
               "changes": [" moved to Monday ", {"what": "cancelled", "evidence_quote": "no"}, {"evidence_quote": "x"}, 7],
               "speakers": {"S1": "Anna", "S2": "  ", "S3": "", " S4 ": "Bo"},
               "decisions": ["one", "", 2], "key_facts": ["24,000 euros"], "summary": " A part. "})"),
        2);
    EXPECT_EQ(status, Status::ok);
    ASSERT_EQ(e.actionItems.size(), 1);
    // The missing owner becomes an empty string. The parentheses around the braced value are
    // needed because the macro would otherwise split its arguments at the commas.
    EXPECT_EQ(e.actionItems[0], (Item{QString(), u8("5"), u8("q"), 2}));
    ASSERT_EQ(e.changes.size(), 2);
    EXPECT_EQ(e.changes[0], (MeetingSummarizer::ExtractedChange{u8("moved to Monday"), QString(), 2}));
    EXPECT_EQ(e.changes[1], (MeetingSummarizer::ExtractedChange{u8("cancelled"), u8("no"), 2}));
    EXPECT_EQ(e.speakers, (QMap<QString, QString>{{u8("S1"), u8("Anna")}, {u8("S4"), u8("Bo")}}));
    EXPECT_EQ(e.decisions, list({"one", "2"}));
    EXPECT_EQ(e.keyFacts, list({"24,000 euros"}));
    EXPECT_EQ(e.summary, u8("A part."));
}

}  // namespace
}  // namespace mb
