// The request to open a session in the History tab, as the menu's "Open Last Session" sets it
// and the list takes it.
#include "menubar/HistoryOpenRequest.h"

#include "history/Recording.h"
#include "history/RecordingLibrary.h"
#include "history/TranscriptionHistory.h"
#include "menubar/LastSessionMenuItem.h"
#include "notes/MeetingStore.h"

#include <QTemporaryDir>

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// A new random id on each call keeps two recordings with equal source and time apart, so a test
// can tell which of them was picked. The Z at the end of the time strings makes them UTC, so the
// outcome does not depend on the machine's time zone.
Recording recording(Recording::Source source, const char* time) {
    Recording r;
    r.id = QUuid::createUuid();
    r.source = source;
    r.timestamp = QDateTime::fromString(QLatin1String(time), Qt::ISODate);
    return r;
}

}  // namespace

TEST(HistoryOpenRequest, OpensTheNewestSessionAndTheFirstListedOfEqualTimes) {
    using S = Recording::Source;
    HistoryOpenRequest request;
    QSignalSpy changes(&request, &HistoryOpenRequest::sessionIDChanged);
    // Neither a lone dictation nor an empty list holds a session. Both return false, and the two
    // checks after them show that a failed request leaves the id unset and emits no signal.
    EXPECT_FALSE(request.requestLatestSession({recording(S::dictation, "2026-01-02T10:00:00Z")}));
    EXPECT_FALSE(request.requestLatestSession({}));
    EXPECT_EQ(request.sessionID(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);

    const Recording newerDictation = recording(S::dictation, "2026-01-05T10:00:00Z");
    const Recording older = recording(S::meeting, "2026-01-01T10:00:00Z");
    const Recording first = recording(S::meeting, "2026-01-03T10:00:00Z");
    const Recording tie = recording(S::meeting, "2026-01-03T10:00:00Z");
    // The dictation of 5 January is the newest entry but does not count. Of the sessions, 3
    // January beats 1 January, and first wins over tie only because it stands earlier in the list.
    ASSERT_TRUE(request.requestLatestSession({newerDictation, older, first, tie}));
    EXPECT_EQ(request.sessionID(), first.id);
    EXPECT_EQ(changes.count(), 1);
    // The return value says that a session was found, not that the id changed: it is true here
    // although no signal follows.
    ASSERT_TRUE(request.requestLatestSession({first}));
    EXPECT_EQ(changes.count(), 1) << "the same id again tells no one";
}

TEST(HistoryOpenRequest, TakingClearsTheRequestFirstAndFindsTheRecording) {
    using S = Recording::Source;
    HistoryOpenRequest request;
    const Recording session = recording(S::meeting, "2026-01-03T10:00:00Z");
    EXPECT_EQ(request.takeRequestedRecording({session}), std::nullopt) << "nothing requested";
    request.setSessionID(session.id);
    // Made after the id is set, so the spy sees only what taking does, which is one change from
    // the id to empty.
    QSignalSpy changes(&request, &HistoryOpenRequest::sessionIDChanged);
    // The dictation stands first in the list, so a match by position instead of by id would return
    // the wrong recording.
    const auto taken = request.takeRequestedRecording({recording(S::dictation, "2026-01-01T00:00:00Z"), session});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, session.id);
    EXPECT_EQ(request.sessionID(), std::nullopt);
    EXPECT_EQ(changes.count(), 1);
    // A session deleted in the meantime: cleared, nothing found.
    request.setSessionID(QUuid::createUuid());
    // The new random id matches nothing in the list. The request must be dropped all the same, or
    // it would stay pending and be tried against later lists.
    EXPECT_EQ(request.takeRequestedRecording({session}), std::nullopt);
    EXPECT_EQ(request.sessionID(), std::nullopt);
}

TEST(HistoryOpenRequest, LatestSessionIDPerList) {
    using S = Recording::Source;
    const Recording a = recording(S::meeting, "2026-01-03T10:00:00Z");
    const Recording b = recording(S::meeting, "2026-01-03T10:00:00Z");
    const Recording c = recording(S::meeting, "2026-01-04T10:00:00Z");
    const Recording d = recording(S::dictation, "2026-01-09T10:00:00Z");
    struct Case {
        const char* name;
        QList<Recording> list;
        std::optional<QUuid> latest;
    };
    // In the tie b stands before a and wins. In the last list c of 4 January takes over from a,
    // the later b of 3 January does not take it back, and d is skipped although 9 January is the
    // newest time.
    const Case cases[] = {{"empty", {}, std::nullopt},
                          {"dictations only", {d}, std::nullopt},
                          {"a tie: the first listed", {b, a}, b.id},
                          {"strictly later wins, dictations ignored", {d, a, c, b}, c.id}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(HistoryOpenRequest::latestSessionID(k.list), k.latest);
    }
}

namespace {

// A recording library over stores in a folder of their own.
struct Library {
    // The order of these members matters: the folder must exist before the two stores take their
    // paths from it, and the library is built over both stores. Destruction runs backwards, so the
    // folder is removed last.
    QTemporaryDir dir;
    TranscriptionHistory history{dir.filePath(QStringLiteral("history.json"))};
    MeetingStore meetings{dir.filePath(QStringLiteral("meetings.json"))};
    RecordingLibrary library{history, meetings};

    // Returns the meeting with its new id, so that the caller can delete it or compare with it
    // later. The number only makes the transcripts differ.
    Meeting addSession(int n, const char* time) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.timestamp = QDateTime::fromString(QLatin1String(time), Qt::ISODate);
        m.durationSeconds = 60;
        m.language = QStringLiteral("en");
        m.fullTranscript = QStringLiteral("S1: Hi %1").arg(n);
        m.summary = QStringLiteral("Summary");
        meetings.addMeeting(m, false);
        return m;
    }
};

}  // namespace

TEST(LastSessionMenuItem, PresentOnlyWithASessionAndTheClickRecomputes) {
    EXPECT_EQ(LastSessionMenuItem::make(nullptr, {}), nullptr) << "no library";
    Library lib;
    EXPECT_EQ(LastSessionMenuItem::make(&lib.library, {}), nullptr) << "no session";
    TranscriptionHistory::Entry e;
    e.id = QUuid::createUuid();
    e.text = e.rawText = QStringLiteral("hello");
    e.timestamp = QDateTime::currentDateTimeUtc();
    lib.history.add(e);
    EXPECT_EQ(LastSessionMenuItem::make(&lib.library, {}), nullptr) << "dictations only";

    const Meeting older = lib.addSession(1, "2026-01-01T10:00:00Z");
    const Meeting newer = lib.addSession(2, "2026-01-02T10:00:00Z");
    QList<SettingsTabType> opened;
    // The row is made without a parent, so the unique_ptr owns it. The callback holds a reference
    // to the list of opened tabs, which is declared first and so outlives the row.
    std::unique_ptr<LastSessionMenuItem> row(
        LastSessionMenuItem::make(&lib.library, [&](SettingsTabType tab) { opened << tab; }));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label(), "Open Last Session");
    EXPECT_EQ(row->icon(), "rectangle.portrait.and.arrow.forward");
    EXPECT_EQ(row->accessibleFacts().description, "Opens the most recent session in History");

    // The newest session is deleted after the row was drawn: the click asks for the other.
    lib.meetings.deleteMeeting(newer.id);
    row->click();
    // The row and the test use the same shared request, so the id set by the click can be read
    // here.
    EXPECT_EQ(HistoryOpenRequest::shared().sessionID(), older.id);
    EXPECT_EQ(opened, QList<SettingsTabType>{SettingsTabType::history});
    // The shared request outlives this test. Clearing it also lets the next check tell an
    // untouched request from the id left by the first click.
    HistoryOpenRequest::shared().setSessionID(std::nullopt);

    // None left: nothing at all happens.
    lib.meetings.deleteMeeting(older.id);
    row->click();
    EXPECT_EQ(HistoryOpenRequest::shared().sessionID(), std::nullopt);
    // The one entry is from the first click: without a session the History tab is not opened
    // either.
    EXPECT_EQ(opened.size(), 1);
}
