/*
 * Checks how MeetingSummarizer notices that finished notes lack something. checkSummaryGaps marks
 * notes that hold only a recap, and notes without tasks when a transcript sentence states one with
 * an owner and a deadline. That decision rests on transcriptStatesOwnedTask, which takes its names
 * from a PersonalNameTagger. A small tagger with a fixed list keeps most tests independent of
 * installed dictionaries; the last one uses the real word lists.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include "platform/names/WordListNameTagger.h"

#include <QFile>

#include <gtest/gtest.h>

namespace mb {
namespace {

using MS = MeetingSummarizer;

using notestest::u8;

// Tags exactly the listed words as names.
class ListedNames : public PersonalNameTagger {
public:
    explicit ListedNames(QStringList names) : names_(std::move(names)) {}
    QList<Name> personalNames(QStringView sentence) const override {
        // The words are searched one after another, so hits come out in list order and are sorted
        // by position afterwards. This is a plain substring search: a listed word is also found
        // inside a longer one.
        QList<Name> out;
        for (const QString& n : names_)
            for (qsizetype at = sentence.indexOf(n); at >= 0; at = sentence.indexOf(n, at + 1)) out.append({at, n.size()});
        std::sort(out.begin(), out.end(), [](const Name& a, const Name& b) { return a.start < b.start; });
        return out;
    }

private:
    QStringList names_;
};

// "Freitag" is listed on purpose as a name, which lets a case below show that a date word is not
// accepted as an owner even when it is tagged.
const ListedNames names({u8("Anna"), u8("Johnson"), u8("Freitag")});

// Has a recap and a point but no action items, so the only gap left to find is a missing task.
MeetingSummary notesWithoutTasks() {
    MeetingSummary s;
    s.summary = u8("Recap");
    s.notes = {u8("A point")};
    return s;
}

TEST(MeetingSummarizerGaps, MarksRecapOnlyAndMissingTasksWithoutOverwriting) {
    MeetingSummary recap;
    recap.summary = u8("Only a recap");
    // The transcript does state a task, but notes with nothing besides a recap get the wider
    // cause, recapOnly, not missingActionItems.
    MeetingSummary out = MS::checkSummaryGaps(recap, u8("Anna schickt das Angebot bis Freitag."), names);
    EXPECT_TRUE(out.degradedReduce);
    EXPECT_EQ(out.reduceGapCause, ReduceGapCause::recapOnly());
    EXPECT_EQ(out.failureReason, ReduceGapCause::recapOnly().userMessage());

    // An earlier reason is kept and no cause is set beside it, so the message and the cause cannot
    // contradict each other. The degraded mark is still added.
    recap.failureReason = u8("earlier reason");
    out = MS::checkSummaryGaps(recap, QString(), names);
    EXPECT_TRUE(out.degradedReduce);
    EXPECT_EQ(out.failureReason, u8("earlier reason"));
    EXPECT_FALSE(out.reduceGapCause);

    // One matching sentence is enough; the greeting before it does not get in the way.
    out = MS::checkSummaryGaps(notesWithoutTasks(), u8("Hallo. Anna schickt das Angebot bis Freitag."), names);
    EXPECT_TRUE(out.degradedReduce);
    EXPECT_EQ(out.reduceGapCause, ReduceGapCause::missingActionItems());
    EXPECT_EQ(out.failureReason, ReduceGapCause::missingActionItems().userMessage());

    MeetingSummary already = notesWithoutTasks();
    // Notes already reduced to raw text are passed through without a second mark.
    already.degradedToRaw = true;
    out = MS::checkSummaryGaps(already, u8("Anna schickt das Angebot bis Freitag."), names);
    EXPECT_FALSE(out.degradedReduce);
    EXPECT_FALSE(out.failureReason);

    MeetingSummary withTasks = notesWithoutTasks();
    withTasks.actionItems = {u8("Anna: Angebot")};
    out = MS::checkSummaryGaps(withTasks, u8("Anna schickt das Angebot bis Freitag."), names);
    EXPECT_FALSE(out.degradedReduce);
    EXPECT_FALSE(out.reduceGapCause);
}

TEST(MeetingSummarizerGaps, FindsTasksWithOwnerAndDeadline) {
    struct Case { const char* transcript; bool task; };
    // A sentence needs an owner, a deadline and no past tense. The owner can be a tagged name or a
    // first-person word, so "We discuss our Johnson account tomorrow" counts and the same sentence
    // with "They" does not. A date such as "15.3." is a deadline, "15 Uhr" alone is not.
    const Case cases[] = {
        {"Anna schickt das Angebot bis Freitag.", true},
        {"Wir haben das Angebot bis Freitag geschickt.", false},  // past tense
        {"Wir treffen uns am Montag.", false},                    // a meeting
        {"Anna ist morgen krank.", false},                        // an absence
        {"Anna schickt es bis 15 Uhr.", false},                   // a time of day alone
        {"Anna schickt es bis 15.3.", true},
        {"Anna schickt es bis zum 15. März.", true},
        {"Anna schickt es bis 12/3", true},
        {"Anna sends it until Friday.", true},
        {"Johnson sends it by tomorrow", true},
        {"Anna schickt es Ende Juni", true},
        {"Anna schickt es Ende des Jahres", false},               // only a vague date word
        {"I'll send it tomorrow", true},
        {"i'll send it tomorrow", true},                          // a lone lower-case i counts
        {"We have sent it by Friday", false},
        {"we have to send it by friday", true},
        {"Die Anna schickt es morgen", false},                    // a name after an article
        {"We discuss our Johnson account tomorrow", true},        // "we" owns it
        {"They discuss our Johnson account tomorrow", false},
        {"Das Angebot kommt am Freitag", false},                  // a tagged date word is no owner
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::transcriptStatesOwnedTask(u8(c.transcript), names), c.task) << c.transcript;
}

TEST(MeetingSummarizerGaps, SentenceRules) {
    // Pieces are lower-cased and lose a comma or exclamation mark, but keep the dots of "12.03."
    // and "a.m.", which later checks need to recognise dates and times.
    EXPECT_EQ(MS::sentencePieces(u8("Bis 12.03. um 9 a.m., Straße!")),
              (QStringList{u8("bis"), u8("12.03."), u8("um"), u8("9"), u8("a.m."), u8("straße")}));
    struct Case { const char* sentence; bool past; };
    // "have" makes a past tense only together with a participle. "have to" speaks of the future,
    // and "then" must not pass for a participle because it ends in "en".
    for (const Case& c : {Case{"ich habe den Bericht geschickt", true}, Case{"I have sent it", true},
                          Case{"we had finished it", true}, Case{"we have to send it", false},
                          Case{"we have then", false}, Case{"ich schicke den Bericht", false}, Case{"He was seen", true}})
        EXPECT_EQ(MS::isPastTense(u8(c.sentence)), c.past) << c.sentence;
}

TEST(MeetingSummarizerGaps, WordListTaggerMarksNamesNotWordsOrNouns) {
    const QString english = QStringLiteral("/usr/share/dict/american-english");
    const QString german = QStringLiteral("/usr/share/dict/ngerman");
    // Both lists are needed, since the sentences mix the two languages. Without them the test is
    // skipped rather than failed.
    if (!QFile::exists(english) || !QFile::exists(german)) GTEST_SKIP() << "word lists wamerican/wngerman not installed";
    const WordListNameTagger tagger({english}, {german});
    struct Case { const char* sentence; bool task; };
    const Case cases[] = {
        {"Anna schickt das Angebot bis Freitag.", true},
        {"Johnson sends the report by Friday.", true},
        {"Das Angebot kommt bis Freitag.", false},
        {"Wir haben das Angebot bis Freitag geschickt.", false},
        {"Die Anna schickt es morgen.", false},
        {"Send the report by Friday.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::transcriptStatesOwnedTask(u8(c.sentence), tagger), c.task) << c.sentence;
    const QString multi = u8("Heute schicken Anna Johnson und KPI es");
    // First and last name form one span, starting at 15 and 12 units long. The capitalised "Heute"
    // at the start and the abbreviation "KPI" are not tagged.
    EXPECT_EQ(tagger.personalNames(multi), (QList<PersonalNameTagger::Name>{{15, 12}}));
}

}  // namespace
}  // namespace mb
