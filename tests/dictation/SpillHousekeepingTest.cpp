/*
 * Fills a temporary folder with spill files and checks how the housekeeping scans, announces and
 * discards them. The scan comes first, as it fills the recovery model's list from which the tests
 * pick the entries to discard or to mark as in flight. Discarding then works on the files and on
 * that list together, and spares whatever is being recorded or transcribed.
 */
#include "dictation/SpillHousekeeping.h"

#include "sessions/SpillRecoveryModel.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

// A fixed time handed to each scan, so the age of a recording does not depend on the day the tests
// run.
const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// A spill folder that tests fill with recordings.
struct SpillFolder {
    // Removes the folder with all its files when it goes out of scope. Tests therefore declare the
    // folder before the housekeeping that works in it.
    QTemporaryDir dir;

    // The content is all zeros, because the size alone decides the minutes announced. Returns the
    // path of the audio file, which tests later use to see whether it still exists.
    QString write(const QString& name, qint64 bytes, std::optional<MeetingAudioBuffer::SpillMetadata> side = {}) {
        const QString audio = dir.filePath(name);
        QFile f(audio);
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, '\0'));
        if (side) {
            QFile s(MeetingAudioBuffer::sideFileURL(audio));
            EXPECT_TRUE(s.open(QIODevice::WriteOnly));
            s.write(side->encode());
        }
        return audio;
    }
    SpillHousekeeping housekeeping() { return SpillHousekeeping(dir.path(), std::make_unique<SpillRecoveryModel>()); }
};

MeetingAudioBuffer::SpillMetadata startedAt(const QDateTime& at, qint64 rate = 16000) {
    MeetingAudioBuffer::SpillMetadata m = MeetingAudioBuffer::SpillMetadata::fresh(at);
    m.sampleRate = rate;
    return m;
}

TEST(SpillHousekeeping, TheScanOffersTheSpillsAndAnnouncesTheirMinutes) {
    struct Spill {
        const char* name;
        qint64 bytes;
        std::optional<MeetingAudioBuffer::SpillMetadata> side;
    };
    struct Case {
        const char* name;
        std::vector<Spill> spills;
        int offered;
        std::optional<QString> notice;
    };
    // The minutes are the sum over the offered spills, at 2 bytes per sample. In the retention
    // case the old recording adds nothing: the other one has 3840000 / 32000 = 120 s, so the
    // notice says one recording and 2 minutes.
    const auto notice = [](int n, int minutes) {
        return QStringLiteral("Unfinished recordings found: %1 (~%2 min) — open the menu to transcribe or discard.")
            .arg(n)
            .arg(minutes);
    };
    const Case cases[] = {
        {"empty folder", {}, 0, std::nullopt},
        // 30 s and 60 s without side files: 1.5 min rounds up.
        {"two at 16 kHz", {{"meeting-A.pcm", 960000, {}}, {"meeting-B.pcm", 1920000, {}}}, 2, notice(2, 2)},
        {"rate from the side file", {{"meeting-A.pcm", 960000, startedAt(now.addSecs(-60), 8000)}}, 1, notice(1, 1)},
        // 16 s: less than half a minute still reads one minute.
        {"a short one", {{"meeting-A.pcm", 512000, {}}}, 1, notice(1, 1)},
        // Older than a week: deleted, not offered.
        {"past the retention",
         {{"meeting-A.pcm", 960000, startedAt(now.addDays(-8))}, {"meeting-B.pcm", 3840000, {}}},
         1,
         notice(1, 2)},
    };
    for (const Case& c : cases) {
        SpillFolder folder;
        // The files have to be written before the scan, which lists what it finds in the folder at
        // that moment.
        for (const Spill& s : c.spills) folder.write(QString::fromLatin1(s.name), s.bytes, s.side);
        SpillHousekeeping spills = folder.housekeeping();
        EXPECT_EQ(spills.scan(now), c.notice) << c.name;
        EXPECT_EQ(spills.recovery().spills().size(), c.offered) << c.name;
    }
}

TEST(SpillHousekeeping, DiscardingOneTakesItOffTheListAndClearsTheFailure) {
    SpillFolder folder;
    const QString a = folder.write(QStringLiteral("meeting-A.pcm"), 32000);
    const QString b = folder.write(QStringLiteral("meeting-B.pcm"), 32000);
    SpillHousekeeping spills = folder.housekeeping();
    spills.scan(now);
    // Set by hand, so the check below can show that discarding clears an earlier failure.
    spills.recovery().setLastFailureMessage(QStringLiteral("failed"));
    spills.discard(spills.recovery().spills()[0]);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
    ASSERT_EQ(spills.recovery().spills().size(), 1);
    EXPECT_EQ(spills.recovery().spills()[0].audioURL, b);
    EXPECT_FALSE(spills.recovery().lastFailureMessage());

    // The one being transcribed stays, file and entry, with one line saying why.
    LogCapture logs;
    // From here on the entry counts as being transcribed. Deleting its file now would take the
    // audio away from under the running recovery.
    spills.recovery().setInFlight(spills.recovery().spills()[0]);
    spills.discard(spills.recovery().spills()[0]);
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_EQ(spills.recovery().spills().size(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("discard refused — the recording is being transcribed")));
}

TEST(SpillHousekeeping, DiscardingAllSparesTheProtectedFilesAndTheRecoveryInFlight) {
    SpillFolder folder;
    const QString recording = folder.write(QStringLiteral("meeting-A.pcm"), 32000);
    const QString recovering = folder.write(QStringLiteral("meeting-B.pcm"), 32000);
    const QString old = folder.write(QStringLiteral("meeting-C.pcm"), 32000);
    SpillHousekeeping spills = folder.housekeeping();
    spills.scan(now);
    // Index 1 is meeting-B. The three files now stand for the three cases: one protected by its
    // path, one by being in flight, and one free to go.
    spills.recovery().setInFlight(spills.recovery().spills()[1]);
    spills.recovery().setLastFailureMessage(QStringLiteral("failed"));
    spills.discardAll({recording});
    // The protected recording keeps its file but not its entry: the list is cleared down to the
    // recovery in flight.
    EXPECT_TRUE(QFile::exists(recording));
    EXPECT_TRUE(QFile::exists(recovering));
    EXPECT_FALSE(QFile::exists(old));
    // Only the recovery in flight stays on the list.
    ASSERT_EQ(spills.recovery().spills().size(), 1);
    EXPECT_EQ(spills.recovery().spills()[0].audioURL, recovering);
    EXPECT_FALSE(spills.recovery().lastFailureMessage());
}

}  // namespace
}  // namespace mb::test
