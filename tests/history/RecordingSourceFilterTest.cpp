/*
 * Runs filteredRecordings over a small fixed list of two dictations and two sessions and compares
 * the numbers of the recordings that remain. A row combines a source filter with a query, and its
 * expected list pins both the match and the order. The other tests cover the stored values and
 * labels of the filters, empty input, and text that is equal in meaning but encoded differently.
 */
#include "history/RecordingSourceFilter.h"
#include "HistoryFixtures.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using test::at;
using test::fixedID;

// Turns recordings back into their fixture numbers, read from the last group of the id, so
// expected results can be written as short lists.
QList<int> ids(const QList<Recording>& list) {
    QList<int> out;
    for (const Recording& r : list) out << r.id.toString().mid(25, 12).toInt();
    return out;
}

// 1, 2: dictations; 3, 4: sessions. Input order is deliberately not by time.
QList<Recording> library() {
    auto d1 = test::dictation(1, at(9), QStringLiteral("Lunch at the café with Müller"));
    // This word, like "quarterly" on session 3, occurs nowhere else in the data, so a hit could
    // come from nothing but the key terms.
    d1.keyTerms = QStringList{QStringLiteral("zebra")};
    // The text has two spaces before "bank" and the raw text has one, which lets a query show
    // which of the two fields it matched.
    auto d2 = test::dictation(2, at(11), QStringLiteral("call the  bank"));
    d2.rawText = QStringLiteral("call the bank tomorrow");
    auto s3 = test::session(3, at(10), QStringLiteral("S1: budget review"));
    s3.notes = QStringList{QStringLiteral("Ask Müller about the budget")};
    s3.actionItems = QStringList{QStringLiteral("Send the deck")};
    // One usable name with a doubled space, one name under a label that is not generic, and one
    // blank name. Of the three, the first can be found by searching.
    s3.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna  Berg")},
                                                   {QStringLiteral("Guest"), QStringLiteral("Walter")},
                                                   {QStringLiteral("S2"), QStringLiteral("  ")}};
    s3.keyTerms = QStringList{QStringLiteral("quarterly")};
    auto s4 = test::session(4, at(8), QStringLiteral("Lecture on CAFE culture"));
    s4.attendees = QStringList{QStringLiteral("Zoë")};
    // The hours are 9, 11, 10 and 8, yet the unfiltered result is 1, 2, 3, 4: filtering keeps the
    // input order and does not sort.
    return {Recording::fromEntry(d1), Recording::fromEntry(d2), Recording::fromMeeting(s3),
            Recording::fromMeeting(s4)};
}

TEST(RecordingSourceFilter, CasesRawValuesAndLabels) {
    const QStringList raws{QStringLiteral("all"), QStringLiteral("dictations"), QStringLiteral("meetings")};
    const QStringList labels{QStringLiteral("All"), QStringLiteral("Dictations"), QStringLiteral("Sessions")};
    for (int i = 0; i < 3; ++i) {
        // Indexing the array beside the literals fixes its order as well as its values.
        const auto f = allRecordingSourceFilters[i];
        EXPECT_EQ(recordingSourceFilterRawValue(f), raws[i]);
        EXPECT_EQ(recordingSourceFilterLabel(f), labels[i]);
        EXPECT_EQ(recordingSourceFilterFromRawValue(raws[i]), f);
    }
    // The third filter is labelled "Sessions" but stored as "meetings". The label is no valid
    // stored value, and parsing it gives an empty optional.
    EXPECT_FALSE(recordingSourceFilterFromRawValue(QStringLiteral("sessions")));
}

TEST(RecordingSourceFilter, FiltersAndSearches) {
    using F = RecordingSourceFilter;
    const struct {
        F filter;
        const char* query;
        QList<int> expected;
    } cases[] = {
        {F::all, "", {1, 2, 3, 4}},
        {F::all, "  \t ", {1, 2, 3, 4}},
        {F::dictations, " ", {1, 2}},
        {F::meetings, "", {3, 4}},
        {F::all, "muller", {1, 3}},       // diacritics and case
        {F::all, "CAFE", {1, 4}},         // é in a transcript, CAFE in another
        {F::all, "café", {1, 4}},
        {F::all, "zoe", {4}},             // attendees
        {F::all, "ZOË", {4}},
        {F::all, "\tsend the DECK ", {3}},  // action items; spaces and tabs trimmed
        {F::all, "the bank", {2}},        // raw transcript
        {F::all, "the  bank", {2}},       // formatted output keeps its two spaces
        {F::all, "bank tomorrow", {2}},
        {F::all, "the   bank", {}},       // inner spacing must match
        {F::all, "budget\n", {}},         // a line break is not trimmed
        {F::all, "zebra", {}},            // key terms are not searched
        {F::all, "quarterly", {}},
        {F::all, "anna berg", {3}},       // the sanitised name, white space folded
        {F::all, "walter", {}},           // a name under a non-generic label is dropped
        {F::all, "S2", {}},               // labels are never searched
        {F::all, "Guest", {}},
        {F::dictations, "budget", {}},    // filter and search combine
        {F::meetings, "muller", {3}},
        {F::all, "nothing like this", {}},
    };
    const auto all = library();
    for (const auto& c : cases)
        EXPECT_EQ(ids(filteredRecordings(c.filter, QString::fromUtf8(c.query), all)), c.expected)
            << recordingSourceFilterRawValue(c.filter).toStdString() << " '" << c.query << "'";
}

TEST(RecordingSourceFilter, EmptyInputsGiveEmptyLists) {
    for (const auto f : allRecordingSourceFilters)
        for (const char* q : {"", "x"}) EXPECT_TRUE(filteredRecordings(f, QString::fromUtf8(q), {}).isEmpty());
    QList<Recording> dictationsOnly{library()[0], library()[1]};
    EXPECT_TRUE(filteredRecordings(RecordingSourceFilter::meetings, {}, dictationsOnly).isEmpty());
}

TEST(RecordingSourceFilter, ComparesByCanonicalEquivalence) {
    // The space after the escape matters: a hex escape takes in all hex digits that follow it.
    auto d = test::dictation(1, at(9), QString::fromUtf8("Cafe\xCC\x81 Straße"));  // e + combining acute
    const QList<Recording> list{Recording::fromEntry(d)};
    // "STRASSE" is one letter longer than "Straße", so a match needs full case folding, in which ß
    // becomes ss, and cannot be made letter by letter.
    for (const char* q : {"café", "CAFÉ", "cafe", "STRASSE", "straße"})
        EXPECT_EQ(filteredRecordings(RecordingSourceFilter::all, QString::fromUtf8(q), list).size(), 1) << q;
}

}  // namespace
}  // namespace mb
