/*
 * Checks how dictation entries and meetings turn into one common Recording shape, how the two
 * kinds merge into one list, and how a library serves that list from two JSON-backed stores. The
 * first tests work on plain values: they build an entry or a meeting, change a few fields and
 * inspect the converted Recording or the degradation signal drawn from it. The fixture tests put a
 * RecordingLibrary over a TranscriptionHistory and a MeetingStore in a temporary folder. Store
 * writes land later than the calls that cause them, so these tests wait before they use a write's
 * result or reopen the files.
 */
#include "history/RecordingLibrary.h"
#include "notes/MeetingStore.h"
#include "HistoryFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mb {
namespace {

using test::at;
using test::dictation;
using test::fixedID;
using test::session;
using Signal = DegradationSignal;

TEST(Recording, FromEntryFillsTheDictationSide) {
    auto e = dictation(1, at(9));
    // Text and raw text get different values, as do the two provider fields below, so a conversion
    // that swaps a pair fails here.
    e.text = QStringLiteral("Cleaned");
    e.rawText = QStringLiteral("raw");
    e.appliedFormat = Format::translate;
    e.formatID = QStringLiteral("my-format");
    e.degradedToRaw = true;
    e.failureReason = QStringLiteral("timed out");
    e.partialCleanup = true;
    e.notes = QStringList{QStringLiteral("n")};
    e.keyTerms = QStringList{QStringLiteral("k")};
    e.cloudTextProvider = QStringLiteral("Anthropic");
    e.cloudTextAttemptedProvider = QStringLiteral("OpenAI");
    const Recording r = Recording::fromEntry(e);
    EXPECT_EQ(r.source, Recording::Source::dictation);
    EXPECT_EQ(r.captureProfile, CaptureProfile::quick);
    EXPECT_EQ(r.formattedOutput, "Cleaned");
    EXPECT_EQ(r.rawTranscript, "raw");
    EXPECT_EQ(r.appliedFormat, Format::translate);
    EXPECT_EQ(r.formatID, "my-format");
    EXPECT_TRUE(r.degradedToRaw && r.partialCleanup);
    EXPECT_EQ(r.notes, e.notes);
    EXPECT_EQ(r.keyTerms, e.keyTerms);
    EXPECT_EQ(r.cloudTextProvider, "Anthropic");
    EXPECT_EQ(r.cloudTextAttemptedProvider, "OpenAI");
    // An optional counts as true once it is set, even when it holds an empty list. A dictation
    // must therefore leave these session fields unset, not just empty.
    EXPECT_FALSE(r.durationSeconds || r.attendees || r.speakerSegments || r.speakerNameMapping || r.sessionMetadata ||
                 r.reduceGapCause);
    EXPECT_EQ(r.droppedChunks + r.audioSegmentsDropped, 0);
    EXPECT_FALSE(r.degradedReduce || r.transcriptIncomplete);
}

TEST(Recording, FromMeetingFillsTheSessionSide) {
    // Each row edits a fresh meeting through change, and check then looks at the Recording
    // converted from it.
    struct Case {
        const char* name;
        std::function<void(Meeting&)> change;
        std::function<void(const Recording&)> check;
    };
    // The gap cause rows show how the stored code is parsed: "unsupportedFigures:4" becomes that
    // cause with the figure 4, while an unknown code such as "somethingNew" gives no cause and
    // does not stop the conversion.
    const Case cases[] = {
        {"bare session", [](Meeting&) {},
         [](const Recording& r) {
             EXPECT_EQ(r.appliedFormat, Format::meeting);
             EXPECT_EQ(r.captureProfile, CaptureProfile::session);
             EXPECT_EQ(r.source, Recording::Source::meeting);
             EXPECT_EQ(r.durationSeconds, 61.5);
             EXPECT_EQ(r.formattedOutput, "A summary");
             EXPECT_EQ(r.rawTranscript, "S1: Hi");
             // This checks presence, not content: a converted session carries these three lists as
             // set values.
             EXPECT_TRUE(r.notes && r.actionItems && r.attendees);
             EXPECT_EQ(r.droppedChunks + r.audioSegmentsDropped, 0);
             EXPECT_FALSE(r.degradedReduce || r.degradedToRaw || r.transcriptIncomplete || r.partialCleanup);
             EXPECT_FALSE(r.formatID || r.reduceGapCause || r.cloudTextProvider);
         }},
        {"stored format", [](Meeting& m) { m.format = Format::clean; },
         [](const Recording& r) { EXPECT_EQ(r.appliedFormat, Format::clean); }},
        {"counters", [](Meeting& m) {
             m.droppedChunks = 2;
             m.audioSegmentsDropped = 3;
             m.degradedReduce = true;
             m.degradedToRaw = true;
             m.transcriptIncomplete = true;
         },
         [](const Recording& r) {
             EXPECT_EQ(r.droppedChunks, 2);
             EXPECT_EQ(r.audioSegmentsDropped, 3);
             EXPECT_TRUE(r.degradedReduce && r.degradedToRaw && r.transcriptIncomplete);
         }},
        {"gap cause code", [](Meeting& m) { m.reduceGapCauseCode = QStringLiteral("unsupportedFigures:4"); },
         [](const Recording& r) { EXPECT_EQ(r.reduceGapCause, ReduceGapCause::unsupportedFigures(4)); }},
        {"unknown gap cause code", [](Meeting& m) { m.reduceGapCauseCode = QStringLiteral("somethingNew"); },
         [](const Recording& r) { EXPECT_FALSE(r.reduceGapCause); }},
        {"metadata", [](Meeting& m) {
             // The format ID and both provider labels of a session come from its metadata. The
             // bare session above accordingly has neither a format ID nor a provider.
             SessionMetadata md;
             md.formatID = QStringLiteral("lecture-notes");
             md.cloudTextProvider = QStringLiteral("Anthropic");
             md.cloudTextAttemptedProvider = QStringLiteral("OpenAI");
             m.sessionMetadata = md;
         },
         [](const Recording& r) {
             EXPECT_EQ(r.formatID, "lecture-notes");
             EXPECT_EQ(r.cloudTextProvider, "Anthropic");
             EXPECT_EQ(r.cloudTextAttemptedProvider, "OpenAI");
             EXPECT_TRUE(r.sessionMetadata);
         }},
        {"names kept, not applied", [](Meeting& m) {
             m.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna")}};
         },
         [](const Recording& r) {
             // The mapping travels beside the transcript, so "S1: Hi" does not become "Anna: Hi"
             // during conversion. Whoever displays the text has to apply the names.
             EXPECT_EQ(r.rawTranscript, "S1: Hi");
             EXPECT_EQ(r.speakerNameMapping->value(QStringLiteral("S1")), "Anna");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting m = session(1, at(9));
        c.change(m);
        c.check(Recording::fromMeeting(m));
    }
}

// Without a cached signal the result is built from the recording's own fields. With one, the cache
// decides on dropped parts and the reduce and raw flags, and the recording still supplies its
// count of lost audio segments.
TEST(Recording, DegradationSignalFollowsCacheOrOwnFields) {
    const QString recap = ReduceGapCause::recapOnly().userMessage();
    struct Case {
        const char* name;
        std::function<void(Meeting&)> change;
        std::optional<Signal> cached;
        std::optional<Signal> expected;
    };
    // The arguments follow the field order of the signal: dropped parts, degraded reduce, lost
    // audio segments, fallback to raw, reason, cause. Two int and two bool arguments are easy to
    // swap.
    const auto signal = [](int dropped, bool reduce, int audio, bool raw, std::optional<QString> reason,
                           std::optional<ReduceGapCause> cause) {
        return Signal{dropped, reduce, audio, raw, std::move(reason), cause};
    };
    // In the row with hidden texts, the cache has 2 dropped parts and the session 1 lost audio
    // segment. The result keeps 2 and 1, but neither reduce nor raw is set, so reason and cause
    // are removed. In the last row a cache with nothing degraded gives no signal, although the
    // record itself says it fell back to raw.
    const Case cases[] = {
        {"nothing degraded", [](Meeting&) {}, std::nullopt, std::nullopt},
        {"transcript incomplete alone", [](Meeting& m) { m.transcriptIncomplete = true; }, std::nullopt,
         std::nullopt},
        {"legacy recap sentence", [&](Meeting& m) {
             m.degradedReduce = true;
             // No cause code is stored here. The cause is recognised from the known recap
             // sentence, and the extra words after it do not prevent the match.
             m.failureReason = recap + QStringLiteral(" More.");
         },
         std::nullopt, signal(0, true, 0, false, recap + QStringLiteral(" More."), ReduceGapCause::recapOnly())},
        {"unrelated failure text", [](Meeting& m) {
             m.degradedReduce = true;
             m.failureReason = QStringLiteral("Model crashed");
         },
         std::nullopt, signal(0, true, 0, false, QStringLiteral("Model crashed"), std::nullopt)},
        {"stored cause gives its message", [](Meeting& m) {
             // With reduce alone, the message of the stored cause wins over the older failure
             // text.
             m.degradedReduce = true;
             m.reduceGapCauseCode = QStringLiteral("missingActionItems");
             m.failureReason = QStringLiteral("old text");
         },
         std::nullopt,
         signal(0, true, 0, false, ReduceGapCause::missingActionItems().userMessage(),
                ReduceGapCause::missingActionItems())},
        {"raw and reduce show the stored text", [](Meeting& m) {
             // Once the raw flag is set as well, the stored failure text is shown instead of the
             // cause's message, though the cause itself is still reported.
             m.degradedReduce = true;
             m.degradedToRaw = true;
             m.reduceGapCauseCode = QStringLiteral("recapOnly");
             m.failureReason = QStringLiteral("Fell back");
         },
         std::nullopt, signal(0, true, 0, true, QStringLiteral("Fell back"), ReduceGapCause::recapOnly())},
        {"cache without flags hides its texts", [](Meeting& m) { m.audioSegmentsDropped = 1; },
         signal(2, false, 0, false, QStringLiteral("hidden"), ReduceGapCause::recapOnly()),
         signal(2, false, 1, false, std::nullopt, std::nullopt)},
        {"cache keeps the session's lost audio", [](Meeting& m) { m.audioSegmentsDropped = 2; },
         signal(0, true, 0, false, recap, ReduceGapCause::recapOnly()),
         signal(0, true, 2, false, recap, ReduceGapCause::recapOnly())},
        {"clean cache over a degraded record", [](Meeting& m) { m.degradedToRaw = true; },
         signal(0, false, 0, false, std::nullopt, std::nullopt), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting m = session(1, at(9));
        c.change(m);
        EXPECT_EQ(Recording::fromMeeting(m).degradationSignal(c.cached), c.expected);
    }
}

// Times 12 and 11 give 1 and 4. At 10 the dictations 2 and 3 come before session 5 and keep their
// input order, and 6 at 9 closes the list. Both inputs are already newest first.
TEST(RecordingLibrary, MergesNewestFirstWithDictationsFirstAtEqualTimes) {
    const QList<TranscriptionHistory::Entry> entries{dictation(1, at(12)), dictation(2, at(10)),
                                                     dictation(3, at(10))};
    const QList<Meeting> meetings{session(4, at(11)), session(5, at(10)), session(6, at(9))};
    QList<int> order;
    // The text form of a QUuid has braces and dashes, so its last group of twelve digits starts at
    // index 25. Reading that group as a decimal number gives back the number passed to the
    // fixture.
    for (const Recording& r : RecordingLibrary::merged(entries, meetings))
        order << int(r.id.toString().mid(25, 12).toInt());
    EXPECT_EQ(order, (QList<int>{1, 4, 2, 3, 5, 6}));
    EXPECT_TRUE(RecordingLibrary::merged({}, {}).isEmpty());
}

// Members are destroyed in reverse order, so the library goes before the stores it was built on,
// and the stores go before the folder that holds their files.
class RecordingLibraryStores : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TranscriptionHistory> history;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<RecordingLibrary> library;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a usable folder.
        ASSERT_TRUE(dir.isValid());
        history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        meetings = std::make_unique<MeetingStore>(dir.filePath(QStringLiteral("meetings.json")));
        library = std::make_unique<RecordingLibrary>(*history, *meetings);
    }
};

TEST_F(RecordingLibraryStores, SeesBothStoresAtEveryRead) {
    EXPECT_TRUE(library->recordings().isEmpty());
    QSignalSpy changed(library.get(), &RecordingLibrary::recordingsChanged);
    history->add(dictation(1, at(9)));
    const QFuture<bool> adding = meetings->addMeeting(session(2, at(10)), false);
    // Adding a session returns a future. Waiting for the writes first means its result is ready
    // when it is read below.
    meetings->waitForWrites();
    ASSERT_TRUE(adding.result());
    auto list = library->recordings();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, fixedID(2));
    EXPECT_EQ(list[1].id, fixedID(1));
    // One signal for each add: the dictation and the session.
    EXPECT_EQ(changed.count(), 2);

    meetings->updateSpeakerNames(fixedID(2), QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna")}});
    history->deleteEntry(fixedID(1));
    list = library->recordings();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].speakerNameMapping->value(QStringLiteral("S1")), "Anna");
    // The rename and the deletion must each be announced. The bound is a minimum, so an operation
    // may signal more than once.
    EXPECT_GE(changed.count(), 4);

    // A reopened pair of stores reads the same from disk, once both writes have landed.
    meetings->waitForWrites();
    history->waitForWrites();
    TranscriptionHistory h2(history->fileURL());
    MeetingStore m2(meetings->fileURL());
    EXPECT_EQ(RecordingLibrary(h2, m2).recordings(), list);
}

// The first set signals and an equal second set does not, which makes 1. Clearing signals even for
// an id that has no entry, so the two clears bring the count to 3.
TEST_F(RecordingLibraryStores, CacheAnnouncesChangesOnlyWhereDocumented) {
    QSignalSpy changed(library.get(), &RecordingLibrary::meetingDegradationCacheChanged);
    const Signal s{1, true, 0, false, QStringLiteral("gap"), ReduceGapCause::recapOnly()};
    library->setMeetingDegradationCache({{fixedID(1), s}});
    library->setMeetingDegradationCache({{fixedID(1), s}});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(library->degradation(fixedID(1)), s);
    EXPECT_FALSE(library->degradation(fixedID(2)));
    library->clearDegradation(fixedID(2));
    library->clearDegradation(fixedID(1));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(library->degradation(fixedID(1)));
}

}  // namespace
}  // namespace mb
