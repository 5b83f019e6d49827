/*
 * Covers the step that turns a model's plain text answer into a MeetingSummary. parseMergedNotes
 * looks for the fixed section markers, parseGenericHeaders for headings that promptHeadings
 * collected from a custom prompt, and findSectionMarker locates a single marker line. Both parsers
 * also get the transcript, and figures it does not contain cost a bullet its place in the merged
 * notes.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using MS = MeetingSummarizer;

using notestest::u8;

using notestest::list;

// The figure tests depend on this text: 500 occurs in it, 900 and 700 do not.
const QString transcript = u8("S1: Anna sends the offer.\nS2: we keep the budget of 500.");

TEST(MeetingSummarizerParse, MarkerParseFindsSectionsInAnyForm) {
    struct Case { const char* text; const char* summary; QStringList notes; QStringList tasks; };
    // Sections may come in any order and in English or German. Without a protocol marker, or with
    // nothing under it, the whole answer becomes the summary and the lists stay empty, so no text
    // is lost. A marker written as a bullet is not accepted and has the same effect. Speaker
    // labels in brackets are removed from the text.
    const Case cases[] = {
        {"## PROTOCOL\nThe recap.\n## NOTES\n- one\n- two\n## ACTION ITEMS\n- Anna: offer", "The recap.",
         list({"one", "two"}), list({"Anna: offer"})},
        {"**action items:**\n- Anna: offer\n**Protocol**:\nThe recap.\n# notes\n- one\n- two", "The recap.",
         list({"one", "two"}), list({"Anna: offer"})},
        {"## Protokoll\nDie Zusammenfassung.\n## Notizen\n- eins\n## Aufgaben\n- Anna: Angebot", "Die Zusammenfassung.",
         list({"eins"}), list({"Anna: Angebot"})},
        {"PROTOCOL\nThe recap.\nNOTES\n- one", "The recap.", list({"one"}), list({})},
        {"NOTES\n- one\nACTION ITEMS\n- Anna: offer", "NOTES\n- one\nACTION ITEMS\n- Anna: offer", list({}), list({})},
        {"PROTOCOL\nNOTES\n- one\nACTION ITEMS\n- x", "PROTOCOL\nNOTES\n- one\nACTION ITEMS\n- x", list({}), list({})},
        {"PROTOCOL\nThe recap.\nNotes: first point\n- second point", "The recap.", list({"first point", "second point"}),
         list({})},
        // A line holding only the marker wins over an earlier inline one.
        {"Notes: early\nPROTOCOL\nThe recap.\nNOTES\n- late", "The recap.", list({"late"}), list({})},
        {"PROTOCOL\nThe recap.\n- NOTES\n- one", "PROTOCOL\nThe recap.\n- NOTES\n- one", list({}), list({})},
        {"", "", list({}), list({})},
        {"PROTOCOL\nThe recap (S1).\nNOTES\n- (S2) one", "The recap.", list({"one"}), list({})},
    };
    for (const Case& c : cases) {
        const MeetingSummary s = MS::parseMergedNotes(u8(c.text), transcript);
        EXPECT_EQ(s.summary, u8(c.summary)) << c.text;
        EXPECT_EQ(s.notes, c.notes) << c.text;
        EXPECT_EQ(s.actionItems, c.tasks) << c.text;
        EXPECT_FALSE(s.degradedReduce) << c.text;
    }
}

TEST(MeetingSummarizerParse, KeyTermsAndRemovedFigures) {
    // A section that says just "none" leaves keyTerms unset instead of holding an empty list.
    MeetingSummary s = MS::parseMergedNotes(u8("PROTOCOL\nRecap.\nNOTES\n- a\nKEY TERMS\n- none"), transcript);
    EXPECT_FALSE(s.keyTerms);
    s = MS::parseMergedNotes(u8("PROTOCOL\nRecap.\nNOTES\n- a\nKEY TERMS\n- Burn rate: cash per month"), transcript);
    EXPECT_EQ(s.keyTerms, list({"Burn rate: cash per month"}));

    // Two bullets go, the note with 900 and the task with 700, hence the count of 2 in the gap
    // cause. Removing them also marks the result as degraded.
    s = MS::parseMergedNotes(u8("PROTOCOL\nRecap.\nNOTES\n- Budget 900 Euro\n- Budget 500 Euro\nACTION ITEMS\n- 700 Stück"),
                             transcript);
    EXPECT_EQ(s.notes, list({"Budget 500 Euro"}));
    EXPECT_TRUE(s.actionItems.isEmpty());
    EXPECT_TRUE(s.degradedReduce);
    EXPECT_EQ(s.reduceGapCause, ReduceGapCause::unsupportedFigures(2));
    EXPECT_EQ(s.failureReason, ReduceGapCause::unsupportedFigures(2).userMessage());
}

TEST(MeetingSummarizerParse, HeadingParseKeepsThePromptsSections) {
    // Up to three hashes are stripped, so the fourth one of "#### deep" stays in the heading text.
    // Trailing colons and blanks go, and the rest is lower-cased.
    const QStringList headings = MS::promptHeadings(u8("Write notes.\n## Summary\n  ### Decisions:\n# Next steps \n#### deep\nplain"));
    EXPECT_EQ(headings, list({"summary", "decisions", "next steps", "# deep"}));
    EXPECT_EQ(MS::promptHeadings(u8("## PROTOCOL\n## NOTES\n## ACTION ITEMS")), list({"protocol", "notes", "action items"}));

    // Everything lands in `summary` with the headings rewritten in upper case at one level; notes
    // and key terms stay unused. Text on the heading's own line, "We met.", becomes the section's
    // first line.
    MeetingSummary s = MS::parseGenericHeaders(
        u8("**Summary**: We met.\nDecisions\nShip it.\n### Next steps\n- test"), list({"summary", "decisions", "next steps"}), transcript);
    EXPECT_EQ(s.summary, u8("## SUMMARY\n\nWe met.\n\n## DECISIONS\n\nShip it.\n\n## NEXT STEPS\n\n- test"));
    EXPECT_TRUE(s.notes.isEmpty());
    EXPECT_FALSE(s.keyTerms);

    // Decisions is expected but absent, so the answer is kept as it came. With no headings at all
    // it is just trimmed.
    s = MS::parseGenericHeaders(u8("Summary\nWe met.\nmore"), list({"summary", "decisions"}), transcript);
    EXPECT_EQ(s.summary, u8("Summary\nWe met.\nmore"));
    s = MS::parseGenericHeaders(u8("  the answer \n"), {}, transcript);
    EXPECT_EQ(s.summary, u8("the answer"));
}

TEST(MeetingSummarizerParse, MarkerSearchRules) {
    using R = MS::TextRange;
    // TextRange holds start and length: the marker starts after "x" and the line break, at 2, and
    // "**NOTES:**" is 10 characters long, asterisks included.
    EXPECT_EQ(MS::findSectionMarker(u8("notes"), u8("x\n**NOTES:**\ny")), (std::optional<R>(R{2, 10})));
    // Inner spacing must match exactly and numbering is not skipped, so none of the three lines
    // qualifies.
    EXPECT_EQ(MS::findSectionMarker(u8("action items"), u8("Action  Items\nAction-Items\n1. Action Items")), std::nullopt);
    EXPECT_EQ(MS::findSectionMarker(u8("protocol"), u8("Compte-rendu :\nx")), (std::optional<R>(R{0, 14})));
    EXPECT_EQ(MS::findSectionMarker(u8("key terms"), u8("## 🔑 key terms\n")), std::nullopt);
    EXPECT_EQ(MS::requiredSectionMarkers(Format::meeting).size(), 3);
    EXPECT_TRUE(MS::requiredSectionMarkers(Format::clean).isEmpty());
}

}  // namespace
}  // namespace mb
