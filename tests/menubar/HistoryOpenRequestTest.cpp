// The request to open a session in the History tab, as the menu sets it and the list takes it.
#include "menubar/HistoryOpenRequest.h"

#include "history/Recording.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;

namespace {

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
    EXPECT_FALSE(request.openLatestSession({recording(S::dictation, "2026-01-02T10:00:00Z")}));
    EXPECT_FALSE(request.openLatestSession({}));
    EXPECT_EQ(request.sessionID(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);

    const Recording newerDictation = recording(S::dictation, "2026-01-05T10:00:00Z");
    const Recording older = recording(S::meeting, "2026-01-01T10:00:00Z");
    const Recording first = recording(S::meeting, "2026-01-03T10:00:00Z");
    const Recording tie = recording(S::meeting, "2026-01-03T10:00:00Z");
    ASSERT_TRUE(request.openLatestSession({newerDictation, older, first, tie}));
    EXPECT_EQ(request.sessionID(), first.id);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(request.openLatestSession({first}));
    EXPECT_EQ(changes.count(), 1) << "the same id again tells no one";
}

TEST(HistoryOpenRequest, TakingClearsTheRequestFirstAndFindsTheRecording) {
    using S = Recording::Source;
    HistoryOpenRequest request;
    const Recording session = recording(S::meeting, "2026-01-03T10:00:00Z");
    EXPECT_EQ(request.takeRequestedRecording({session}), std::nullopt) << "nothing requested";
    request.setSessionID(session.id);
    QSignalSpy changes(&request, &HistoryOpenRequest::sessionIDChanged);
    const auto taken = request.takeRequestedRecording({recording(S::dictation, "2026-01-01T00:00:00Z"), session});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, session.id);
    EXPECT_EQ(request.sessionID(), std::nullopt);
    EXPECT_EQ(changes.count(), 1);
    // A session deleted in the meantime: cleared, nothing found.
    request.setSessionID(QUuid::createUuid());
    EXPECT_EQ(request.takeRequestedRecording({session}), std::nullopt);
    EXPECT_EQ(request.sessionID(), std::nullopt);
}
