/*
 * Checks the text clean-up helpers of MeetingSummarizer with tables of model-style lines and the
 * exact text expected back. Speaker tags are judged against the speakers found in the transcript,
 * list sections are split into items without repeats or placeholders, and looping sentences are
 * cut down to one copy. The helpers are static and share no state, so each case stands alone and
 * can be added or removed freely.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using MS = MeetingSummarizer;

using notestest::u8;

using notestest::list;

TEST(MeetingSummarizerSpeakerTags, RewritesOnlyTheTranscriptsSpeakers) {
    // Only S1, S10 and S2 open a line here. The S3 in "xS3:" follows another letter, so S3 is no
    // speaker and "(S3)" stays in the notes, just like S12, which does not occur at all.
    const QString transcript = u8("S1: hello\nS10: hi\nxS3: no\n S4: no\nS2: ok");
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"- (S1) will send the report", "- will send the report"},
        {"Alice and [S 2] agreed", "Alice and agreed"},
        {"S2: we ship on Monday", "Speaker 2: we ship on Monday"},
        {"(S3) and (S12) stay", "(S3) and (S12) stay"},
        {"(S1) first, (s10) then", "first, then"},
        {"S10: late\n1. S1: early\n2) S2 : mid", "Speaker 10: late\n1. Speaker 1: early\n2) Speaker 2: mid"},
        {"Bob (S2) said", "Bob said"},
        {"  \xE2\x80\xA2 [S1]   👋 note", "  \xE2\x80\xA2 👋 note"},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::rewriteSpeakerTags(u8(c.text), transcript), u8(c.expected)) << c.text;
    // Without a speaker line in the transcript there is nothing to match against, so even a
    // leading "S1:" is left as it is.
    EXPECT_EQ(MS::rewriteSpeakerTags(u8("(S1) S1: x"), u8("no speaker lines")), u8("(S1) S1: x"));
}

TEST(MeetingSummarizerListSection, ReadsItemsOfOneSection) {
    struct Case { const char* section; QStringList items; };
    // Markers come off in a fixed order: number, bullet, checkbox. So "3. - [x] Send" loses all
    // three, while "- 3. Send" keeps its number. A lone " - " stays inside an item unless a
    // sentence ends before it; two of them make three items. Repeats are compared without case or
    // closing punctuation, and a cut-off copy of an earlier sentence goes too.
    const Case cases[] = {
        {"1) First\n2) Second\n3) First", list({"First", "Second"})},
        {"3. - [x] Send the minutes", list({"Send the minutes"})},
        {"- 3. Send", list({"3. Send"})},
        {"**Alice**: send", list({"*Alice**: send"})},
        {"[ ] Check the budget", list({"Check the budget"})},
        {"Burn rate: cash spent per month", list({"Burn rate: cash spent per month"})},
        {"Alice sends the report. - Bob fixes the build", list({"Alice sends the report.", "Bob fixes the build"})},
        {"Alice and Bob - the designers met", list({"Alice and Bob - the designers met"})},
        {"Fix login - update docs - ship release", list({"Fix login", "update docs", "ship release"})},
        {"- None\n---\n...\n\xE2\x80\x94\n\n- n/a", list({})},
        {"Alice sends the report. Alice sends the report. Alice sends the", list({"Alice sends the report."})},
        {"- Alice sends it\n- alice SENDS it!", list({"Alice sends it"})},
        {"- [Anna sends the offer by Friday\n- [none given", list({"[Anna sends the offer by Friday"})},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::parseListSection(u8(c.section)), c.items) << c.section;
}

TEST(MeetingSummarizerListSection, RepeatedSentencesAndCommasOfALoopingLine) {
    const QString loop = u8("we check the budget and the plan, we check the budget and the plan, "
                            "we check the budget and the plan, then we stop");
    // Three copies make a line repetitive; one copy followed by a shortened one does not, as the
    // check two lines down shows.
    EXPECT_TRUE(MS::isRepetitiveLine(loop));
    EXPECT_EQ(MS::dropRepeatedSentences(loop), u8("we check the budget and the plan, then we stop"));
    EXPECT_FALSE(MS::isRepetitiveLine(u8("we check the budget and the plan, we check the budget")));
    EXPECT_EQ(MS::dropRepeatedSentences(u8("Ok. Ok. Done.")), u8("Ok. Ok. Done."));  // short segments stay
    // The dot in "3." does not end a sentence, so "Pay 3. invoice now." is compared as one segment
    // and its second copy goes.
    EXPECT_EQ(MS::dropRepeatedSentences(u8("Pay 3. invoice now. Pay 3. invoice now.")), u8("Pay 3. invoice now."));
}

TEST(MeetingSummarizerListSection, NoneStatedLines) {
    struct Case { const char* line; bool none; };
    // A known section heading counts as empty, but "## Budget" could be content and does not. A
    // denial followed by real content, as in "No tasks were assigned, but Alice will check the
    // budget", must stay false or that task would be lost.
    const Case cases[] = {
        {"None.", true}, {"- n/a", true}, {"*Keine.*", true}, {"[none defined]", true}, {"(nothing here)", true},
        {"Keine Aufgaben wurden explizit genannt", true}, {"No decisions were made", true}, {"## Action Items", true},
        {"### Aufgaben:", true}, {"## **Notizen**", true}, {"", true}, {"—", true}, {"[none given", true},
        {"No tasks were assigned, but Alice will check the budget", false}, {"Nobody objected", false},
        {"Alice: send the report", false}, {"[x] Send the minutes", false}, {"## Budget", false},
        {"[Anna sends the offer by Friday", false}, {"(Anna)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::isNoneStatedLine(u8(c.line)), c.none) << c.line;
}

}  // namespace
}  // namespace mb
