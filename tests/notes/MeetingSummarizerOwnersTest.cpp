/*
 * Checks who ends up owning an extracted action item and which items survive. Small builders make
 * extractions from literals, and the owner tests feed them to postProcessPart, which can move a
 * task from the speaker who asked to the person addressed by name. The middle tests call the name,
 * sentence and word helpers directly. The evidence tests call checkEvidence, which drops a task
 * that the transcript part does not back up and blanks an owner that it does not mention.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace notestest;
using Item = MeetingSummarizer::ExtractedItem;
using Extraction = MeetingSummarizer::Extraction;

Extraction withTask(const char* owner, const char* task, const char* quote, int part = 1) {
    Extraction e;
    e.actionItems << Item{u8(owner), u8(task), u8(quote), part};
    return e;
}

Extraction withSpeakers(std::initializer_list<std::pair<const char*, const char*>> speakers) {
    Extraction e;
    for (const auto& [label, name] : speakers) e.speakers.insert(u8(label), u8(name));
    return e;
}

// The task under test goes first in the list and `others` only adds known names behind it, so
// out[0].actionItems[0] is the item to read. The line serves both as the whole transcript and as
// its single part, which matches the default part number 1 in withTask.
QString ownerAfter(const char* line, const char* owner, const char* quote, QList<Extraction> others = {},
                   std::optional<QString> language = u8("de")) {
    const QString transcript = u8(line);
    QList<Extraction> extractions{withTask(owner, "Angebot bis Freitag schicken", quote)};
    extractions += others;
    const auto out = MeetingSummarizer::postProcessPart(extractions, transcript, {transcript}, language);
    return out[0].actionItems[0].owner;
}

TEST(MeetingSummarizerOwners, TasksMoveToTheAddressedParticipant) {
    const char* asked = "S1: Anna, kannst du das Angebot bis Freitag schicken?";
    const char* quote = "kannst du das Angebot bis Freitag schicken";
    const QList<Extraction> annaKnown{withSpeakers({{"S2", "Anna"}})};
    struct Case {
        const char* name;
        const char* line;
        const char* quote;
        const char* owner;
        QList<Extraction> others;
        std::optional<QString> language;
        const char* expected;
    };
    // In the first row the quote follows "Anna, " in a line of S1, S1 owns the task and Anna is a
    // known name, so the task moves to Anna. Known names come from speaker maps and from owners of
    // other tasks. Rows that expect S1 or Paul each break one condition: first person wording, an
    // unknown name, a title before the name, no supported language, or an owner who is not the
    // speaker of the line.
    const std::vector<Case> cases = {
        {"label owner moves to a known name", asked, quote, "S1", annaKnown, u8("de"), "Anna"},
        {"known as another task's owner", asked, quote, "S1", {withTask("Anna", "Budget prüfen", "")}, u8("de"), "Anna"},
        {"the only longer known name", asked, quote, "S1", {withSpeakers({{"S2", "Anna Berger"}})}, u8("de"),
         "Anna Berger"},
        {"speaker's own name recorded", asked, quote, "Martin", {withSpeakers({{"S1", "Martin"}, {"S2", "Anna"}})},
         u8("de"), "Anna"},
        {"first person in the rest", "S1: Anna, ich schicke das Angebot bis Freitag.",
         "ich schicke das Angebot bis Freitag", "S1", annaKnown, u8("de"), "S1"},
        {"let's together", "S1: Anna, let's send the offer by Friday together.",
         "let's send the offer by Friday together", "S1", annaKnown, u8("en"), "S1"},
        {"a name never seen", "S1: Bob, could you send the offer by Friday?", "could you send the offer by Friday",
         "S1", annaKnown, u8("en"), "S1"},
        {"title before the name", "S1: Dr. Weber, bitte prüfen Sie das Angebot bis Freitag.",
         "bitte prüfen Sie das Angebot bis Freitag", "S1", {withSpeakers({{"S2", "Weber"}})}, u8("de"), "S1"},
        {"language without re-owning", asked, quote, "S1", annaKnown, u8("es"), "S1"},
        {"no language", asked, quote, "S1", annaKnown, std::nullopt, "S1"},
        {"language with region and blanks", asked, quote, "S1", annaKnown, u8(" de-DE "), "Anna"},
        {"French", "S1: Anna, peux-tu envoyer l'offre vendredi ?", "peux-tu envoyer l'offre vendredi", "S1",
         annaKnown, u8("fr"), "Anna"},
        {"owner neither label nor speaker", asked, quote, "Paul", annaKnown, u8("de"), "Paul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ownerAfter(c.line, c.owner, c.quote, c.others, c.language), u8(c.expected));
    }
}

// The quote has to point to one place. Said twice by S1, or once each by S1 and S2, it leaves open
// which sentence the task came from, so the owner stays S1 although Anna is a known name and is
// addressed.
TEST(MeetingSummarizerOwners, AQuoteSaidTwiceOrByTwoSpeakersNamesNobody) {
    const QList<Extraction> annaKnown{withSpeakers({{"S3", "Anna"}})};
    EXPECT_EQ(ownerAfter("S1: Schick das Angebot bis Freitag. Anna, schick das Angebot bis Freitag.", "S1",
                         "schick das Angebot bis Freitag", annaKnown),
              u8("S1"));
    const QString transcript =
        u8("S1: Anna, schick das Angebot bis Freitag.\nS2: Anna, schick das Angebot bis Freitag.");
    QList<Extraction> extractions{withTask("S1", "Angebot schicken", "schick das Angebot bis Freitag")};
    extractions += annaKnown;
    EXPECT_EQ(MeetingSummarizer::postProcessPart(extractions, transcript, {transcript}, u8("de"))[0].actionItems[0].owner,
              u8("S1"));
}

// For S1 two votes for Anna beat one for Anne. One vote each is a tie, and the label then gets no
// entry at all rather than an arbitrary name.
TEST(MeetingSummarizerOwners, SpeakerNamesResolveByMajority) {
    EXPECT_EQ(MeetingSummarizer::resolveSpeakerNames(
                  {withSpeakers({{"S1", "Anna"}}), withSpeakers({{"S1", "Anne"}}), withSpeakers({{"S1", "Anna"}})}),
              (QMap<QString, QString>{{u8("S1"), u8("Anna")}}));
    EXPECT_TRUE(MeetingSummarizer::resolveSpeakerNames({withSpeakers({{"S1", "Anna"}}), withSpeakers({{"S1", "Anne"}})})
                    .isEmpty());
    // None of these values may become a name: placeholders such as none and Unknown, another label
    // (S2), or the label itself in lower case. X1 fails on the other side, as it is not a valid
    // label for the proper name Anna.
    EXPECT_TRUE(MeetingSummarizer::resolveSpeakerNames({withSpeakers(
                    {{"S1", "none"}, {"S2", "Unknown"}, {"S3", "S2"}, {"S4", "s4"}, {"X1", "Anna"}})})
                    .isEmpty());
    // The owner S3 is left out because it is a label, while a bare S has no digits and so counts
    // as a name. isSpeakerLabel draws the same line further down.
    EXPECT_EQ(MeetingSummarizer::collectKnownNames(
                  {withSpeakers({{"S2", "Bo"}, {"S10", "Al"}}), withTask("S3", "x", ""), withTask("S", "y", "")}),
              list({"Al", "Bo", "S"}));
}

// Empty input gives a list with one empty string, not an empty list. A full stop after a number, a
// title or a single initial does not split, so "J. R. kommt." stays whole, yet the closing "A."
// still comes out as the last piece.
TEST(MeetingSummarizerOwners, SentencesEndAtFullStopsThatAreNotAbbreviations) {
    EXPECT_EQ(MeetingSummarizer::splitSentences(QString()), QStringList{QString()});
    EXPECT_EQ(MeetingSummarizer::splitSentences(u8("Es kostet 3. Dann")), list({"Es kostet 3. Dann"}));
    EXPECT_EQ(MeetingSummarizer::splitSentences(u8("Ende. Neu")), list({"Ende.", "Neu"}));
    EXPECT_EQ(MeetingSummarizer::splitSentences(u8("Dr. Weber kommt! Gut… ja; nein? ok")),
              list({"Dr. Weber kommt!", "Gut…", "ja;", "nein?", "ok"}));
    EXPECT_EQ(MeetingSummarizer::splitSentences(u8("J. R. kommt. A.")), list({"J. R. kommt.", "A."}));
    EXPECT_FALSE(MeetingSummarizer::endsSentence(u8("bzw.")));
    EXPECT_TRUE(MeetingSummarizer::endsSentence(u8("...")));
}

// A shared beginning counts from four letters, as with send and sending, but three letters are too
// few: the and them, or tag and tage, stay different.
TEST(MeetingSummarizerOwners, WordToolsMatchInflectedForms) {
    EXPECT_TRUE(MeetingSummarizer::wordsMatch(u8("angebot"), u8("angebots")));
    EXPECT_TRUE(MeetingSummarizer::wordsMatch(u8("sending"), u8("send")));
    EXPECT_FALSE(MeetingSummarizer::wordsMatch(u8("the"), u8("them")));
    EXPECT_FALSE(MeetingSummarizer::wordsMatch(u8("tag"), u8("tage")));
    // Length 2 comes from bericht matching berichte plus c, so the comparison accepts inflected
    // forms. Order matters too: c b a against a b c shares just one word in sequence.
    EXPECT_EQ(MeetingSummarizer::commonSubsequenceLength(list({"a", "bericht", "c"}), list({"x", "berichte", "c"})), 2);
    EXPECT_EQ(MeetingSummarizer::commonSubsequenceLength(list({"c", "b", "a"}), list({"a", "b", "c"})), 1);
    // Short fillers like ja are dropped, but when nothing else would remain the words come back
    // unchanged, so a quote of fillers can still be compared. The single digit 3 is kept in spite
    // of its length.
    EXPECT_EQ(MeetingSummarizer::significantWords(list({"ja", "ok"})), list({"ja", "ok"}));
    EXPECT_EQ(MeetingSummarizer::significantWords(list({"ja", "angebot", "3"})), list({"angebot", "3"}));
    EXPECT_EQ(MeetingSummarizer::nameKey(u8("  (Anna   Berger)! ")), u8("anna berger"));
    EXPECT_TRUE(MeetingSummarizer::isSpeakerLabel(u8("S12")));
    EXPECT_FALSE(MeetingSummarizer::isSpeakerLabel(u8("S")));
    EXPECT_FALSE(MeetingSummarizer::isSpeakerLabel(u8("s1")));
    // Two lines count: the one of S1 and the one of S2, whose blanks around the label and before
    // the colon are tolerated. S3x is no label.
    EXPECT_EQ(MeetingSummarizer::parseSpeakerLines(u8("S1: hallo Welt\nno label\n  S2 :  ja\nS3x: no")).size(), 2);
}

// ---- Evidence check ----

QList<Item> checked(const char* owner, const char* task, const char* quote, const char* part,
                    const char* context = "") {
    return MeetingSummarizer::checkEvidence({Item{u8(owner), u8(task), u8(quote), 1}}, u8(part), u8(context));
}

TEST(MeetingSummarizerEvidence, TasksStayWhenTheirQuoteOrWordsAreInThePart) {
    struct Case {
        const char* name;
        const char* task;
        const char* quote;
        const char* part;
        const char* context;
        bool kept;
    };
    // The task "x" occurs in none of the parts, so in those rows the quote alone decides. Where
    // the quote fails, the task words are the second chance: 1 of 2 found is enough, 1 of 4 is
    // not. In the context row the part holds just fertig; Budget and morgen come from the context.
    const std::vector<Case> cases = {
        {"inflected quote in order", "x", "den Bericht schicken", "ich werde die Berichte schicken", "", true},
        {"reversed quote", "x", "schicken Bericht morgen", "morgen den Bericht schicken", "", false},
        {"short quote words", "x", "ja ok", "ja ok gut", "", true},
        {"half of the task words", "Angebot schicken", "nie gesagt worden", "das Angebot liegt", "", true},
        {"under half of the task words", "Angebot Budget Liste schicken", "nie gesagt worden", "das Angebot liegt", "",
         false},
        {"quote in the previous context", "x", "Budget morgen fertig", "fertig ist es", "das Budget morgen", true},
        {"no quote", "anything", "", "something else", "", true},
        {"empty part and context", "some task", "a quote", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checked("S1", c.task, c.quote, c.part, c.context).size(), c.kept ? 1 : 0);
    }
}

TEST(MeetingSummarizerEvidence, OwnersNotInThePartAreCleared) {
    struct Case {
        const char* owner;
        const char* part;
        const char* expected;
    };
    // Labels, even in brackets, and bare titles are kept without any mention. Other names need a
    // capitalised match in the part, so "anna." does not save Anna. The inflected Martins vouches
    // for Martin, but Jon does not vouch for the two-letter Jo.
    const std::vector<Case> cases = {
        {"S2", "niemand hier", "S2"},
        {"(S3)", "niemand hier", "(S3)"},
        {"Herr Dr.", "niemand hier", "Herr Dr."},
        {"Anna", "Anna macht das.", "Anna"},
        {"Anna", "das macht anna.", ""},
        {"Anna", "niemand hier", ""},
        {"Martin", "das sind Martins Folien", "Martin"},
        {"Jo", "das macht Jon", ""},
        {"Jo", "das macht Jo", "Jo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        const auto out = checked(c.owner, "x", "", c.part);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].owner, u8(c.expected));
    }
}

// Word matching relies on spaces, so neither the missing quote nor the unknown owner changes
// anything for these scripts. The Korean line is exempt as well although it contains spaces.
TEST(MeetingSummarizerEvidence, UnspacedScriptsAreLeftAlone) {
    for (const char* part : {"田中さんは金曜日までに報告書を送ります", "김민수 씨가 보고서를 보냅니다", "สมชายจะส่งรายงาน"}) {
        const auto out = checked("Nobody", "task", "quote that is not there", part);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].owner, u8("Nobody"));
    }
    EXPECT_FALSE(MeetingSummarizer::isMostlyUnspacedScript(u8("plain latin text")));
    EXPECT_FALSE(MeetingSummarizer::isMostlyUnspacedScript(u8("123")));
}

// Keys are lower case. Then, Cy and Dee follow a full stop, a semicolon and a line break, where a
// capital proves nothing, so they are missing from `inside`; Bo and Eve stand within a sentence
// and are in both sets.
TEST(MeetingSummarizerEvidence, CapitalisedWordsInsideSentencesAreTheNameCandidates) {
    const auto [all, inside] = MeetingSummarizer::capitalizedWords(u8("Anna spoke. Then Bo left; Cy: yes\nDee and Eve"));
    EXPECT_EQ(all, set({"anna", "then", "bo", "cy", "dee", "eve"}));
    EXPECT_EQ(inside, set({"bo", "eve"}));
}

}  // namespace
}  // namespace mb
