/*
 * Checks how the answers of a format questionnaire turn into a rewrite prompt, a suggested name
 * and a JSON record. Free text is first sanitized and cut to a length, chosen options are mapped
 * to fixed phrases, and the composer joins both into lines, adding a section block for minutes and
 * an example when both of its halves are filled. Expected prompts are written out in full, so any
 * change of wording or line order fails here. The last test takes the answers to JSON and back.
 */
#include "formats/FormatAssistantAnswers.h"
#include "formats/FormatPromptComposer.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must stay in the global namespace,
// where QString is declared. Inside mb it would not be found, and failures would print without
// readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mb {
namespace {

using C = FormatPromptComposer;

// The text is stored as given, so the tests can pass blanks, quotes and overlong input to the
// composer's own sanitizing.
FormatAssistantAnswers custom(QString text) {
    FormatAssistantAnswers a;
    a.purpose = FormatPurpose::custom;
    a.customPurpose = std::move(text);
    return a;
}

FormatAssistantAnswers purposed(FormatPurpose purpose, FormatAudience audience = FormatAudience::myself) {
    FormatAssistantAnswers a;
    a.purpose = purpose;
    a.audience = audience;
    return a;
}

// The order of steps decides the results. Tabs and line feeds become spaces before control
// characters are removed; the other way round, "one\ntwo" would end as "onetwo". A carriage return
// has no such replacement, so "\r\n" gives one space and a lone "\r" gives none. Trimming comes
// before the cut.
TEST(FormatPromptComposer, SanitizesInItsExactOrder) {
    // 79 letters, a space and 20 letters make 100 characters. Cutting at 80 ends exactly on the
    // space, which stays because the text was trimmed earlier.
    const QString hundred = QString(79, QLatin1Char('a')) + QLatin1Char(' ') + QString(20, QLatin1Char('b'));
    struct Case {
        QString input;
        // Counted in visible characters. Each e with its combining accent takes two code units, so
        // a limit of 2 keeps four units and does not split an accent from its letter.
        int limit;
        QString expected;
    } const cases[] = {
        {QStringLiteral("one\r\ntwo"), 80, QStringLiteral("one two")},
        {QStringLiteral("one\ttwo\nthree"), 80, QStringLiteral("one two three")},
        {QStringLiteral("a\rb"), 80, QStringLiteral("ab")},  // a lone CR disappears without a space
        {QStringLiteral("say \"hi\" \u201cthere\u201d"), 80, QStringLiteral("say 'hi' \u201cthere\u201d")},
        {QStringLiteral("  \t\r\n padded \n "), 80, QStringLiteral("padded")},
        {QStringLiteral("x\u007f\u0085\u009fy\u00a0z"), 80, QStringLiteral("xy\u00a0z")},
        {hundred, 80, QString(79, QLatin1Char('a')) + QLatin1Char(' ')},  // the cut keeps its trailing space
        {QStringLiteral("e\u0301e\u0301e\u0301"), 2, QStringLiteral("e\u0301e\u0301")},  // characters, not code units
        {QString(), 40, QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(C::sanitizeAnswerText(c.input, c.limit), c.expected) << c.input.toStdString();
    // Covers the edges of the removed ranges: U+0001 and U+001F go, while the space, U+007E and
    // U+00A0 stay. This step on its own neither replaces nor trims.
    EXPECT_EQ(C::removeControlCharacters(QStringLiteral("\u0001a\u001f\u0020\u007e\u00a0")),
              QStringLiteral("a \u007e\u00a0"));
}

// Default answers must already yield a usable prompt, without a section block or an example. The
// example test below uses this same prompt as its baseline.
TEST(FormatPromptComposer, InitialAnswersGiveTheSixLineTemplate) {
    EXPECT_EQ(C::composeRewritePrompt({}),
              QStringLiteral("Rewrite the dictated text as a note for myself, in a neutral, matter-of-fact tone.\n"
                             "Write flowing text in complete sentences; do not use bullet points.\n"
                             "Stay roughly as long as the spoken input.\n"
                             "Keep the language of the input; do not switch languages.\n"
                             "Use only what was actually said \u2014 never invent facts, names, numbers, or dates.\n"
                             "Output only the result: no preamble, no explanation, no commentary."));
}

// Shows where the optional parts go: the section block stands between the length line and the
// language line, and the example follows at the very end after a blank line.
TEST(FormatPromptComposer, MinutesTemplateCarriesTheSectionBlockAndExample) {
    FormatAssistantAnswers a;
    a.purpose = FormatPurpose::minutes;
    a.audience = FormatAudience::colleagues;
    a.tone = FormatTone::formal;
    a.shape = FormatShape::bullets;
    a.length = FormatLength::shorter;
    // Contains a double quote and a line break on purpose. They come out as 'go' and a space, so
    // the sample stays on one line and cannot close the quotes the template puts around it.
    a.exampleSpoken = QStringLiteral("we said \"go\"\nnow");
    a.exampleResult = QStringLiteral("Go now.");
    EXPECT_EQ(C::composeRewritePrompt(a),
              QStringLiteral(
                  "Rewrite the dictated text as structured minutes for colleagues, in a formal, professional tone.\n"
                  "Write bullet points, one item per line, each starting with \"- \".\n"
                  "Be clearly shorter than the spoken input; drop repetition and filler.\n"
                  "\n"
                  "Produce exactly these sections, each introduced by its marker on its own line, in this order:\n"
                  "\n"
                  "## PROTOCOL\n"
                  "A short chronological recap of what was discussed and decided.\n"
                  "\n"
                  "## NOTES\n"
                  "The main points, one per line, each starting with \"- \".\n"
                  "\n"
                  "## ACTION ITEMS\n"
                  "Assigned tasks, one per line, each starting with \"- \". Prefix the owner when one was named. If "
                  "there are none, write \"- None\".\n"
                  "\n"
                  "Use the markers EXACTLY as written (## PROTOCOL, ## NOTES, ## ACTION ITEMS). Do not add other "
                  "sections.\n"
                  "Keep the language of the input; do not switch languages.\n"
                  "Use only what was actually said \u2014 never invent facts, names, numbers, or dates.\n"
                  "Output only the result: no preamble, no explanation, no commentary.\n"
                  "\n"
                  "Example \u2014 spoken: \"we said 'go' now\"\n"
                  "Example \u2014 expected result: \"Go now.\""));
    // Matches the block above when the blank line before "Produce exactly" is counted: eight lines
    // of text and five blank ones.
    EXPECT_EQ(C::sessionNotesSpec().size(), 13);
}

TEST(FormatPromptComposer, OneExampleFieldAloneAddsNothing) {
    // The third pair fills both fields, but one with whitespace alone, which counts as empty. The
    // explicit QString() keeps all pairs the same type, as the braced list requires.
    for (const auto& [spoken, result] : {std::pair{QStringLiteral("said"), QString()},
                                         std::pair{QString(), QStringLiteral("result")},
                                         std::pair{QStringLiteral("said"), QStringLiteral(" \n\t")}}) {
        FormatAssistantAnswers a;
        a.exampleSpoken = spoken;
        a.exampleResult = result;
        EXPECT_FALSE(a.hasExample());
        // Compared with the default prompt as a whole, so neither a lone example line nor a stray
        // blank line may be left behind.
        EXPECT_EQ(C::composeRewritePrompt(a), C::composeRewritePrompt({}));
    }
}

TEST(FormatPromptComposer, PhrasesAndDefaultNames) {
    // 39 letters, a space and 60 letters. The phrase is cut at 80 characters and the name at 40,
    // so the name ends on the space, and the two limits cannot be confused.
    const QString hundred = QString(39, QLatin1Char('x')) + QLatin1Char(' ') + QString(60, QLatin1Char('y'));
    struct Case {
        FormatAssistantAnswers answers;
        QString phrase;
        QString name;
    } const cases[] = {
        {purposed(FormatPurpose::email), QStringLiteral("an e-mail"), QStringLiteral("E-mail")},
        {purposed(FormatPurpose::email, FormatAudience::customer), QStringLiteral("an e-mail"),
         QStringLiteral("Customer mail")},
        {purposed(FormatPurpose::note), QStringLiteral("a note"), QStringLiteral("My note")},
        {purposed(FormatPurpose::tasks), QStringLiteral("a list of concrete tasks"), QStringLiteral("Tasks")},
        {purposed(FormatPurpose::summary), QStringLiteral("a short summary"), QStringLiteral("Summary")},
        {purposed(FormatPurpose::minutes), QStringLiteral("structured minutes"), QStringLiteral("Minutes")},
        {purposed(FormatPurpose::message), QStringLiteral("a short chat message"), QStringLiteral("Message")},
        {custom(QStringLiteral(" \t\r\n ")), QStringLiteral("a note"), QStringLiteral("My format")},
        {custom(QStringLiteral(" Release \"notes\" ")), QStringLiteral("Release 'notes'"),
         QStringLiteral("Release 'notes'")},
        {custom(hundred), hundred.left(80), QString(39, QLatin1Char('x')) + QLatin1Char(' ')},
    };
    for (const auto& c : cases) {
        // Phrase and name have separate fallbacks: a custom purpose of blanks gives "a note" in
        // the prompt but "My format" as the name. The audience changes the name for e-mail, from
        // "E-mail" to "Customer mail", and leaves the phrase alone.
        EXPECT_EQ(C::purposePhrase(c.answers), c.phrase);
        EXPECT_EQ(C::defaultName(c.answers), c.name);
    }
    // The label shown for a choice is a separate text from the phrase used in prompts; it ends in
    // a single ellipsis character, not three dots.
    EXPECT_EQ(label(FormatPurpose::custom), QStringLiteral("Custom\u2026"));
    EXPECT_EQ(C::audiencePhrase(FormatAudience::publicAudience), QStringLiteral("a public audience"));
    EXPECT_EQ(C::tonePhrase(FormatTone::concise), QStringLiteral("a terse, to-the-point tone"));
    EXPECT_EQ(C::shapeInstruction(FormatShape::table),
              QStringLiteral("Write a Markdown table with a header row and one row per item."));
    EXPECT_EQ(C::lengthInstruction(FormatLength::longer),
              QStringLiteral("You may phrase it out more fully, but add no new information."));
}

// Audience, tone, shape and length are set to values other than the initial ones, so a field that
// encode or decode forgets makes the comparison fail.
TEST(FormatAssistantAnswers, RoundTripsAndRejectsIncompleteRecords) {
    FormatAssistantAnswers a;
    a.purpose = FormatPurpose::custom;
    a.customPurpose = QStringLiteral("Haiku");
    a.audience = FormatAudience::publicAudience;
    a.tone = FormatTone::friendly;
    a.shape = FormatShape::table;
    a.length = FormatLength::longer;
    a.exampleSpoken = QStringLiteral("s");
    a.exampleResult = QStringLiteral("r");
    const QJsonObject encoded = a.encode();
    // Stored under the enumerator's name, not the phrase "a public audience". Renaming the stored
    // word would make existing records undecodable.
    EXPECT_EQ(encoded.value(QLatin1String("audience")).toString(), QStringLiteral("publicAudience"));
    EXPECT_EQ(FormatAssistantAnswers::decode(encoded), a);

    // Takes the keys from the encoded record itself, so a field added to encode is covered without
    // touching this test. No key is optional, not even the example texts.
    for (const QString& key : encoded.keys()) {
        QJsonObject missing = encoded;
        missing.remove(key);
        EXPECT_FALSE(FormatAssistantAnswers::decode(missing)) << key.toStdString();
    }
    for (const char* key : {"purpose", "audience", "tone", "shape", "length"}) {
        // A fresh copy for each key, so that exactly one value is wrong at a time and a refusal
        // can be traced to it.
        QJsonObject unknown = encoded;
        unknown.insert(QLatin1String(key), QStringLiteral("Custom"));
        // An unrecognised word must reject the record and not fall back to an initial value. The
        // capital letter matters: the spelling of a label does not pass for a stored name.
        EXPECT_FALSE(FormatAssistantAnswers::decode(unknown)) << key;
    }
}

}  // namespace
}  // namespace mb
