/*
 * Exercises the store of past sessions against real files in temporary folders: loading, saving,
 * setting an unreadable file aside, and the Markdown copy of each session. Changes appear in the
 * list at once, while the file is written on another thread; tests therefore wait for the writes
 * before they read the disk. The fixture supplies the clock, the time zone and the settings, which
 * makes file names predictable. Failures and interleavings are staged by replacing the store's
 * writeFile, through which both the sessions file and the Markdown copies go.
 */
#include "notes/MeetingStore.h"
#include "notes/SessionNotesMarkdown.h"
#include "notes/record/MeetingsFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/Files.h"
#include "platform/stores/StoreFileQuarantine.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

#include <unistd.h>

namespace mb {
namespace {

// This is both what the store's clock answers and the default time of a session, so backup names
// and Markdown names can be worked out beforehand.
const QDateTime loadTime(QDate(2026, 3, 1), QTime(9, 30, 0), QTimeZone::utc());
const QString unreadableText = QStringLiteral("Your saved recordings could not be read. The file was kept as a backup.");
const QString notSavedText = QStringLiteral("Session notes could not be saved");
const QString folderGoneText = QStringLiteral(
    "The auto-save folder is no longer available. Choose it again in Settings — the session is in the History.");
const QString markdownFailedText =
    QStringLiteral("The session could not be saved as Markdown in the auto-save folder. It is in the History.");

Meeting meeting(const QString& summary, const QDateTime& timestamp = loadTime) {
    Meeting m;
    // Each call makes a new id, so two sessions with the same text are still different sessions to
    // the store.
    m.id = QUuid::createUuid();
    m.timestamp = timestamp;
    m.durationSeconds = 60;
    m.language = QStringLiteral("en");
    m.summary = summary;
    return m;
}

QByteArray readFile(const QString& path) { return test::readFile(path); }

void writeFile(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(path, bytes)); }

// Waits for the store's writes, as a quit does, and gives what the save answered.
bool landed(MeetingStore& store, const QFuture<bool>& saved) {
    // The wait comes first because QFuture::result blocks until the future is finished and runs no
    // events meanwhile. After the wait the answer is there.
    store.waitForWrites();
    return saved.result();
}

QList<Meeting> fileMeetings(const QString& path) {
    QString error;
    // A file that is missing or cannot be decoded gives an empty list, so a check for the expected
    // sessions also fails when the file is damaged.
    return MeetingsFile::decode(readFile(path), error).value_or(QList<Meeting>{});
}

class MeetingStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QTemporaryDir notesDir;
    InMemoryUserDefaults defaults;
    // Built on the defaults declared above it, so that order has to stay. Stores opened by a test
    // are local to it and are destroyed before the fixture's members they refer to.
    AppSettings settings{defaults};

    QString file() const { return dir.filePath(QStringLiteral("meetings.json")); }
    std::unique_ptr<MeetingStore> open(const QString& path = {}) {
        // An empty path stands for the usual meetings.json. The clock is passed to the
        // constructor, since the name of a backup made while loading depends on it; the settings
        // and the zone are set afterwards.
        auto store = std::make_unique<MeetingStore>(path.isEmpty() ? file() : path, [] { return loadTime; });
        store->sharedSettings = [this]() -> AppSettings& { return settings; };
        store->currentTimeZone = [] { return QTimeZone::utc(); };
        return store;
    }
    void enableAutoSave() {
        settings.setAutoSaveSessionsEnabled(true);
        // The settings must accept the folder, or the auto-save tests would pass or fail for the
        // wrong reason.
        ASSERT_TRUE(settings.setAutoSaveFolder(notesDir.path()));
    }
    QStringList markdownFiles() const {
        // Hidden files are included, so a temporary file left behind under a name with a leading
        // dot would show up in the comparisons.
        return QDir(notesDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(MeetingStoreTest, KeepsTheNewest200InMemoryAndInTheFile) {
    auto store = open();
    const Meeting oldest = meeting(QStringLiteral("first"));
    EXPECT_TRUE(landed(*store, store->addMeeting(oldest, false)));
    // With the first session this makes 201, one over the cap. New sessions go to the front, so
    // "201" comes first, and "2" is last because "first" has dropped out.
    for (int i = 2; i <= 201; ++i) store->addMeeting(meeting(QString::number(i)), false);
    store->waitForWrites();
    ASSERT_EQ(store->meetings().size(), 200);
    EXPECT_EQ(store->meetings().first().summary, QStringLiteral("201"));
    EXPECT_EQ(store->meetings().last().summary, QStringLiteral("2"));
    const QList<Meeting> stored = fileMeetings(file());
    EXPECT_EQ(stored, store->meetings());
    // The file holds private notes: neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(file()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // A second store on the same path must load the same list, which checks reading as well as
    // writing.
    EXPECT_EQ(open()->meetings(), stored);
}

// A large file is read in parts straight from its pages, which are let go once read: where
// the fast reading gives up, the general reader must still see every byte.
TEST_F(MeetingStoreTest, ALargeFileIsReadWholeAlsoWhereOnlyTheGeneralReaderTakesIt) {
    QList<Meeting> many;
    QString words;
    // The 2500 pieces make about 94,000 characters, and 60 sessions of that about 5.6 million,
    // enough to pass the 5 MiB checked below.
    for (int i = 0; i < 2500; ++i) words += QStringLiteral("we went over the figures again, %1; ").arg(i);
    for (int i = 0; i < 60; ++i) {
        // The days go backwards, so the list is already ordered from newest to oldest, as the
        // store keeps it.
        Meeting m = meeting(QStringLiteral("summary %1").arg(i), loadTime.addDays(-i));
        m.fullTranscript = words + QString::number(i);
        many << m;
    }
    const QByteArray written = MeetingsFile::encode(many);
    ASSERT_GT(written.size(), 5 << 20);  // read in parts
    // A key this version does not know, in the last session: only the general reader takes it.
    QByteArray unknownKey = written;
    // The last "summary" key belongs to the last session, so the unknown key turns up only after
    // nearly the whole file has been read.
    unknownKey.insert(unknownKey.lastIndexOf("\"summary\":"), "\"later\":1,");
    for (const auto& [name, bytes] : {std::pair{"as written", written}, std::pair{"with an unknown key", unknownKey}}) {
        writeFile(file(), bytes);
        auto store = open();
        EXPECT_EQ(store->meetings(), many) << name;
        EXPECT_EQ(store->lastPersistenceError(), std::nullopt) << name;
        // Loading must leave the file as it was: an unknown key stays in it as long as nothing is
        // saved.
        EXPECT_EQ(readFile(file()), bytes) << name;
    }
}

TEST_F(MeetingStoreTest, AnUnreadableFileIsSetAsideAndSavingGoesOn) {
    writeFile(file(), R"([{"id":"not a uuid"}])");
    auto store = open();
    EXPECT_TRUE(store->meetings().isEmpty());
    EXPECT_EQ(store->lastPersistenceError(), unreadableText);
    // The file could be moved to its backup, so nothing stands in the way of a new one. The next
    // test covers the case where that fails.
    EXPECT_FALSE(store->saveBlocked());
    EXPECT_EQ(readFile(storeBackupPath(file(), loadTime)), QByteArray(R"([{"id":"not a uuid"}])"));
    EXPECT_TRUE(landed(*store, store->addMeeting(meeting(QStringLiteral("new")), false)));
    // A save that lands also clears the notice from the load.
    EXPECT_EQ(store->lastPersistenceError(), std::nullopt);
    EXPECT_EQ(fileMeetings(file()).size(), 1);
}

TEST_F(MeetingStoreTest, AFolderInPlaceOfTheFileReadsAsNoFile) {
    ASSERT_TRUE(QDir().mkpath(file()));
    auto store = open();
    EXPECT_TRUE(store->meetings().isEmpty());
    EXPECT_EQ(store->lastPersistenceError(), std::nullopt);
    EXPECT_FALSE(store->saveBlocked());
    // The folder is neither moved nor replaced, and no backup appears; the store simply starts
    // empty.
    EXPECT_TRUE(QFileInfo(file()).isDir());
    EXPECT_TRUE(storeBackupFiles(file()).isEmpty());
}

TEST_F(MeetingStoreTest, WhileBlockedNothingReachesTheDiskUntilClearAll) {
    writeFile(file(), "not json");
    writeFile(storeBackupPath(file(), loadTime), "earlier backup");  // the move and the copy both refuse it
    auto store = open();
    EXPECT_TRUE(store->saveBlocked());
    EXPECT_EQ(store->lastPersistenceError(), notSavedText);

    test::LogCapture log;
    int hook = 0;
    // The hook stands for the Markdown copy: a session that did not reach the file must not
    // trigger it, although this add asks for it.
    store->onAutoSaveMarkdownRequested = [&](const Meeting&) { ++hook; };
    EXPECT_FALSE(landed(*store, store->addMeeting(meeting(QStringLiteral("lost")), true)));
    EXPECT_TRUE(store->meetings().isEmpty());
    EXPECT_EQ(hook, 0);
    // The unreadable text is the only copy there is, so it has to stay untouched while saving is
    // blocked.
    EXPECT_EQ(readFile(file()), QByteArray("not json"));
    EXPECT_TRUE(log.contains(QStringLiteral("MeetingStore save skipped: the unreadable meetings.json could not be backed up")));

    // Clearing is the way out of the block: it gives up the old content, writes an empty list and
    // removes the backups too, including the one that was in the way. Saving works again
    // afterwards.
    store->clearAllMeetings();
    store->waitForWrites();
    EXPECT_FALSE(store->saveBlocked());
    EXPECT_EQ(readFile(file()), QByteArray("[]"));
    EXPECT_TRUE(storeBackupFiles(file()).isEmpty());
    EXPECT_TRUE(landed(*store, store->addMeeting(meeting(QStringLiteral("kept")), false)));
}

TEST_F(MeetingStoreTest, AFailedSaveRestoresTheListBeforeTheAdd) {
    // A regular file where the store's folder should be: the write fails even for root.
    const QString blocked = dir.filePath(QStringLiteral("sub/meetings.json"));
    auto store = open(blocked);
    writeFile(dir.filePath(QStringLiteral("sub")), "a file where the folder should be");
    enableAutoSave();
    int hook = 0;
    store->onAutoSaveMarkdownRequested = [&](const Meeting&) { ++hook; };
    // Attached once the store exists, so it counts changes of the notice caused by the saves
    // below.
    QSignalSpy errors(store.get(), &MeetingStore::lastPersistenceErrorChanged);

    test::LogCapture log;
    EXPECT_FALSE(landed(*store, store->addMeeting(meeting(QStringLiteral("x")), true)));
    EXPECT_TRUE(store->meetings().isEmpty());
    EXPECT_EQ(store->lastPersistenceError(), notSavedText);
    EXPECT_EQ(hook, 0);
    EXPECT_TRUE(markdownFiles().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("MeetingStore save failed: ")));
    EXPECT_FALSE(landed(*store, store->addMeeting(meeting(QStringLiteral("y")), false)));
    // Two saves failed, but the second set the text that was already there. The count goes to 2
    // when a later save clears it.
    EXPECT_EQ(errors.count(), 1);  // the same text again is no change

    // With the obstacle gone the save succeeds although the folder does not exist, so the write
    // has to create it.
    QFile::remove(dir.filePath(QStringLiteral("sub")));
    EXPECT_TRUE(landed(*store, store->addMeeting(meeting(QStringLiteral("z")), false)));
    EXPECT_EQ(store->lastPersistenceError(), std::nullopt);
    EXPECT_EQ(errors.count(), 2);
}

TEST_F(MeetingStoreTest, AFailedAddKeepsTheOldestThatTheCapWouldHaveDropped) {
    auto store = open();
    for (int i = 1; i <= 200; ++i) store->addMeeting(meeting(QString::number(i)), false);
    // The replaced function returns an error text for a failure and nothing for success. Each
    // write from here on fails.
    store->writeFile = [](const QString&, const Files::Content&) { return std::optional<QString>(QStringLiteral("disk full")); };
    EXPECT_FALSE(landed(*store, store->addMeeting(meeting(QStringLiteral("201")), false)));
    EXPECT_EQ(store->meetings().size(), 200);
    // Adding "201" pushed "1" over the cap. Undoing the add must bring "1" back as well as take
    // "201" out, or a failed save would lose a session.
    EXPECT_EQ(store->meetings().last().summary, QStringLiteral("1"));
    EXPECT_EQ(fileMeetings(file()).first().summary, QStringLiteral("200"));
}

TEST_F(MeetingStoreTest, ChangesByIdSaveOnlyWhereTheySay) {
    auto store = open();
    const Meeting a = meeting(QStringLiteral("a"));
    store->addMeeting(a, false);
    store->addMeeting(meeting(QStringLiteral("b")), false);
    store->waitForWrites();
    QSignalSpy changed(store.get(), &MeetingStore::meetingsChanged);

    // The file is deleted to serve as a probe: if it comes back, something was saved. Changes to
    // an unknown id must neither save nor signal.
    QFile::remove(file());
    store->updateSpeakerNames(QUuid::createUuid(), QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}});
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store->updateMeeting(QUuid::createUuid(), [](Meeting& m) { m.summary = QStringLiteral("?"); }), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(file()));

    const auto updated = store->updateMeeting(a.id, [](Meeting& m) { m.summary = QStringLiteral("a2"); });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->summary, QStringLiteral("a2"));
    // The session "a" is at index 1 because "b" was added later and stands in front of it.
    EXPECT_EQ(store->meetings()[1].summary, QStringLiteral("a2"));
    store->waitForWrites();
    EXPECT_EQ(fileMeetings(file())[1].summary, QStringLiteral("a2"));

    store->updateSpeakerNames(a.id, QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}});
    store->waitForWrites();
    EXPECT_EQ(fileMeetings(file())[1].speakerNameMapping, (QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}}));
    // Passing no mapping removes the stored names; it does not mean "leave them as they are".
    store->updateSpeakerNames(a.id, std::nullopt);
    store->waitForWrites();
    EXPECT_EQ(fileMeetings(file())[1].speakerNameMapping, std::nullopt);

    Meeting replaced = store->meetings()[1];
    replaced.summary = QStringLiteral("a3");
    store->replaceMeeting(replaced);
    store->waitForWrites();
    EXPECT_EQ(fileMeetings(file())[1].summary, QStringLiteral("a3"));

    QFile::remove(file());
    EXPECT_TRUE(landed(*store, store->deleteMeeting(QUuid::createUuid())));  // no match still saves
    // The delete matched nothing, so both sessions are in the file that the save has just created
    // again.
    EXPECT_EQ(fileMeetings(file()).size(), 2);
    EXPECT_TRUE(landed(*store, store->deleteMeeting(a.id)));
    EXPECT_EQ(fileMeetings(file()).size(), 1);
}

TEST_F(MeetingStoreTest, SettersNotifyOnlyOnChange) {
    auto store = open();
    QSignalSpy blocked(store.get(), &MeetingStore::saveBlockedChanged);
    QSignalSpy autoSave(store.get(), &MeetingStore::lastAutoSaveErrorChanged);
    store->setSaveBlocked(false);
    store->setLastAutoSaveError(std::nullopt);
    store->setLastAutoSaveError(QStringLiteral("x"));
    store->setLastAutoSaveError(QStringLiteral("x"));
    // The store was not blocked, so setting false changes nothing. Of the three calls for the
    // auto-save error only the one from nothing to "x" is a change, hence one signal.
    EXPECT_EQ(blocked.count(), 0);
    EXPECT_EQ(autoSave.count(), 1);
}

TEST_F(MeetingStoreTest, AutoSaveNamesFilesAfterTheDayAndNeverReusesOne) {
    enableAutoSave();
    auto store = open();
    Meeting first = meeting(QStringLiteral("S1: first"));
    first.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}};
    test::LogCapture log;
    EXPECT_TRUE(landed(*store, store->addMeeting(first, true)));
    EXPECT_TRUE(landed(*store, store->addMeeting(meeting(QStringLiteral("second")), true)));
    EXPECT_TRUE(landed(*store, store->addMeeting(meeting(QStringLiteral("third")), true)));
    // The names are sorted, and a space sorts before a full stop, so "Meeting 2.md" and "Meeting
    // 3.md" stand before "Meeting.md" although that one was written first.
    EXPECT_EQ(markdownFiles(), (QStringList{QStringLiteral("2026-03-01 Meeting 2.md"),
                                            QStringLiteral("2026-03-01 Meeting 3.md"),
                                            QStringLiteral("2026-03-01 Meeting.md")}));
    const QString path = QDir(notesDir.path()).filePath(QStringLiteral("2026-03-01 Meeting.md"));
    EXPECT_EQ(QString::fromUtf8(readFile(path)),
              SessionNotesMarkdown::make(SessionResultContent(first).applyingSpeakerNames(first.speakerNameMapping),
                                         QTimeZone::utc()));
    // The copy carries the given name in place of the label: "S1: first" is written as "Ana:
    // first".
    EXPECT_TRUE(readFile(path).contains("Ana: first"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Auto-saved session Markdown to the configured folder")));
    EXPECT_EQ(store->lastAutoSaveError(), std::nullopt);
}

TEST_F(MeetingStoreTest, AnAutoSavedNameAppearsOnlyWithItsWholeText) {
    enableAutoSave();
    auto store = open();
    const QDir notes(notesDir.path());
    const QString first = notes.filePath(QStringLiteral("2026-03-01 Meeting.md"));
    const QString second = notes.filePath(QStringLiteral("2026-03-01 Meeting 2.md"));
    QStringList writtenTo;
    QStringList standingDuringTheWrite;
    // While the text is written, another save takes the first name.
    store->writeFile = [&](const QString& path, const Files::Content& content) {
        writtenTo << path;
        // Taken before anything is written, hidden files included. It shows whether the session's
        // name was already claimed while its text was still missing.
        standingDuringTheWrite = markdownFiles();
        if (!QFile::exists(first)) test::writeFile(first, "another save");
        return Files::writePrivateFile(path, content);
    };
    const Meeting m = meeting(QStringLiteral("the notes"));
    // Called directly, the copy is written before the call returns, so the checks below need no
    // wait.
    store->autoSaveMarkdown(m, settings);

    // A crash during the write would have left no session file behind.
    EXPECT_TRUE(standingDuringTheWrite.isEmpty()) << standingDuringTheWrite.join(u',').toStdString();
    ASSERT_EQ(writtenTo.size(), 1);
    // The text is written inside the notes folder itself, so giving it the final name stays within
    // one file system and needs no copy.
    EXPECT_EQ(QFileInfo(writtenTo.front()).absolutePath(), QFileInfo(notesDir.path()).absoluteFilePath());
    // The other save keeps its file; this one takes the next name, and no temporary is left.
    EXPECT_EQ(readFile(first), QByteArray("another save"));
    EXPECT_EQ(QString::fromUtf8(readFile(second)),
              SessionNotesMarkdown::make(SessionResultContent(m).applyingSpeakerNames(m.speakerNameMapping),
                                         QTimeZone::utc()));
    EXPECT_EQ(QFileInfo(second).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(markdownFiles(), (QStringList{QStringLiteral("2026-03-01 Meeting 2.md"), QStringLiteral("2026-03-01 Meeting.md")}));
    EXPECT_EQ(store->lastAutoSaveError(), std::nullopt);
}

TEST_F(MeetingStoreTest, AutoSaveUsesTheRecordingDayInTheLocalZone) {
    enableAutoSave();
    // A null value means that the variable was not set, which differs from an empty one; the end
    // of the test restores either state.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    // This store is not made by open(), because that would put UTC in place of the system's zone,
    // and the system's zone is what this test is about.
    auto store = MeetingStore(file(), [] { return loadTime; });  // the default zone: the system's
    store.sharedSettings = [this]() -> AppSettings& { return settings; };
    // Started 23:50 on 2 March in New York, stored after midnight.
    Meeting m = meeting(QStringLiteral("late"), QDateTime(QDate(2026, 3, 3), QTime(5, 10), QTimeZone::utc()));
    SessionMetadata meta;
    // 04:50 UTC is 23:50 on 2 March in New York, five hours behind on that day. The timestamp,
    // 05:10 UTC, is already 00:10 on 3 March there, so the expected name shows that the start
    // decides the day.
    meta.startedAt = QDateTime(QDate(2026, 3, 3), QTime(4, 50), QTimeZone::utc());
    m.sessionMetadata = meta;
    store.autoSaveMarkdown(m, settings);
    // Restored before the check, so even a failed comparison leaves the zone as it was for the
    // tests after this one.
    if (oldTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", oldTz);
    EXPECT_EQ(markdownFiles(), QStringList{QStringLiteral("2026-03-02 Meeting.md")});
}

TEST_F(MeetingStoreTest, WithEveryNameTakenNothingIsOverwritten) {
    enableAutoSave();
    auto store = open();
    writeFile(QDir(notesDir.path()).filePath(QStringLiteral("2026-03-01 Meeting.md")), "mine");
    // With the name without a number this takes 999 names, 999 being the highest number tried. The
    // save must then give up with an error and leave each file alone.
    for (int n = 2; n <= 999; ++n)
        writeFile(QDir(notesDir.path()).filePath(QStringLiteral("2026-03-01 Meeting %1.md").arg(n)), "mine");
    store->autoSaveMarkdown(meeting(QStringLiteral("no room")), settings);
    EXPECT_EQ(store->lastAutoSaveError(), markdownFailedText);
    EXPECT_EQ(markdownFiles().size(), 999);
    EXPECT_EQ(readFile(QDir(notesDir.path()).filePath(QStringLiteral("2026-03-01 Meeting 999.md"))), QByteArray("mine"));
}

TEST_F(MeetingStoreTest, AutoSaveFailuresAreShownAndTheSettingIsReadAfterTheHook) {
    auto store = open();
    QList<QUuid> hooked;
    store->onAutoSaveMarkdownRequested = [&](const Meeting& m) { hooked << m.id; };
    const Meeting m = meeting(QStringLiteral("s"));

    // Setting off: the hook still runs and an earlier error stays.
    store->setLastAutoSaveError(QStringLiteral("earlier"));
    // Auto-save is off at this point, so no attempt is made to write a copy; that is why the
    // earlier error is neither replaced nor cleared.
    store->autoSaveMarkdown(m, settings);
    EXPECT_EQ(hooked, QList<QUuid>{m.id});
    EXPECT_EQ(store->lastAutoSaveError(), QStringLiteral("earlier"));

    // The folder is gone.
    enableAutoSave();
    ASSERT_TRUE(notesDir.remove());
    store->autoSaveMarkdown(m, settings);
    EXPECT_EQ(store->lastAutoSaveError(), folderGoneText);

    // The write fails: the error is set and nothing is left in the folder.
    ASSERT_TRUE(QDir().mkpath(notesDir.path()));
    store->writeFile = [](const QString&, const Files::Content&) { return std::optional<QString>(QStringLiteral("EIO")); };
    test::LogCapture log;
    store->autoSaveMarkdown(m, settings);
    EXPECT_EQ(store->lastAutoSaveError(), markdownFailedText);
    EXPECT_TRUE(log.contains(QStringLiteral("Auto-save of session Markdown failed")));
    // The listing includes hidden files, so it also shows that the failed write left no temporary
    // file.
    EXPECT_TRUE(markdownFiles().isEmpty());

    store->writeFile = [](const QString& path, const Files::Content& content) { return Files::writePrivateFile(path, content); };
    store->autoSaveMarkdown(m, settings);
    // A copy that succeeds clears the error of the failed one. The plain name is free, since the
    // failed attempts claimed none.
    EXPECT_EQ(store->lastAutoSaveError(), std::nullopt);
    EXPECT_EQ(markdownFiles(), QStringList{QStringLiteral("2026-03-01 Meeting.md")});
}

TEST_F(MeetingStoreTest, TheNextAutoSaveRemovesOnlyWhatAnInterruptedOneLeftInTheFolder) {
    enableAutoSave();
    auto store = open();
    const QDir notes(notesDir.path());
    // The form is a full stop, a session file name, another full stop and twelve lower-case hex
    // digits, optionally followed by a suffix of six characters.
    const QStringList leftovers{
        QStringLiteral(".2026-02-27 Meeting.md.0123456789ab"),         // killed before its name was claimed
        QStringLiteral(".2026-02-27 Meeting.md.0123456789ab.Xy12Zq"),  // killed while its text was written
    };
    // Apart from the first, an ordinary hidden note, each name misses the form in one place: no
    // leading full stop, upper-case digits, eleven or thirteen digits, a foreign suffix, another
    // word than Meeting, or a year of two digits.
    QStringList kept{
        QStringLiteral(".notes.md"),
        QStringLiteral("2026-02-27 Meeting.md.0123456789ab"),
        QStringLiteral(".2026-02-27 Meeting.md.0123456789AB"),
        QStringLiteral(".2026-02-27 Meeting.md.0123456789a"),
        QStringLiteral(".2026-02-27 Meeting.md.0123456789abc"),
        QStringLiteral(".2026-02-27 Meeting.md.0123456789ab.bak"),
        QStringLiteral(".2026-02-27 Notes.md.0123456789ab"),
        QStringLiteral(".26-02-27 Meeting.md.0123456789ab"),
    };
    for (const QString& name : leftovers + kept) writeFile(notes.filePath(name), "text");
    // A link of that form (its target stays too) and a folder of that form.
    ASSERT_TRUE(QFile::link(notes.filePath(QStringLiteral(".notes.md")),
                            notes.filePath(QStringLiteral(".2026-02-28 Meeting.md.aaaaaaaaaaaa"))));
    ASSERT_TRUE(notes.mkdir(QStringLiteral(".2026-02-28 Meeting.md.bbbbbbbbbbbb")));
    kept << QStringLiteral(".2026-02-28 Meeting.md.aaaaaaaaaaaa") << QStringLiteral(".2026-02-28 Meeting.md.bbbbbbbbbbbb");
    // Another account's file of that form, where this user may hand one over.
    const QString foreign = notes.filePath(QStringLiteral(".2026-02-28 Meeting.md.cccccccccccc"));
    writeFile(foreign, "theirs");
    // Handing a file to another account normally needs root. Where that is refused the file is
    // still this user's and would rightly be cleaned up, so it is removed and this case is left
    // out.
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0) kept << QFileInfo(foreign).fileName();
    else QFile::remove(foreign);

    store->autoSaveMarkdown(meeting(QStringLiteral("s")), settings);
    EXPECT_EQ(store->lastAutoSaveError(), std::nullopt);
    kept << QStringLiteral("2026-03-01 Meeting.md");
    // The System flag is there to list entries that are neither plain files nor folders, so
    // nothing present escapes the comparison.
    QStringList present = notes.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    present.sort();
    // Both lists are sorted in the same way and joined, so a mismatch prints all names at once.
    kept.sort();
    EXPECT_EQ(present.join(u'|').toStdString(), kept.join(u'|').toStdString());
}

TEST_F(MeetingStoreTest, TheLoadIsHandedBackLaterWithTheSameOutcomeAndNotice) {
    const QList<Meeting> two{meeting(QStringLiteral("a")), meeting(QStringLiteral("b"))};
    const struct {
        const char* name;
        QByteArray file;
        qsizetype sessions;
        std::optional<QString> error;
    } cases[] = {
        {"readable", MeetingsFile::encode(two), 2, std::nullopt},
        {"unreadable", "not json", 0, unreadableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is fixed, so a backup from an earlier round would have the same name and keep
        // the file from being set aside. Each case therefore starts without backups.
        for (const QString& backup : storeBackupFiles(file())) QFile::remove(backup);
        writeFile(file(), c.file);
        auto store = open();
        // Opening returns before the load has been handed over. That takes the event loop, so the
        // spies below are attached in time to count its signals.
        EXPECT_FALSE(store->isLoaded());
        QSignalSpy changed(store.get(), &MeetingStore::meetingsChanged);
        QSignalSpy errors(store.get(), &MeetingStore::lastPersistenceErrorChanged);
        while (!store->isLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(store->meetings().size(), c.sessions);
        EXPECT_EQ(store->lastPersistenceError(), c.error);
        // The list is announced exactly once in both cases, even when the load gives no sessions;
        // the error signal comes only with an unreadable file.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(errors.count(), c.error ? 1 : 0);
        EXPECT_EQ(storeBackupFiles(file()).size(), c.error ? 1 : 0);
    }
}

TEST_F(MeetingStoreTest, AChangeBeforeTheLoadIsBackWaitsForIt) {
    writeFile(file(), MeetingsFile::encode({meeting(QStringLiteral("a")), meeting(QStringLiteral("b"))}));
    auto store = open();
    QSignalSpy changed(store.get(), &MeetingStore::meetingsChanged);
    // The add is made while the load is still out. It has to wait for the two stored sessions, or
    // the save would overwrite them with a list of one.
    EXPECT_TRUE(landed(*store, store->addMeeting(meeting(QStringLiteral("new")), false)));
    ASSERT_EQ(store->meetings().size(), 3);
    EXPECT_EQ(fileMeetings(file()), store->meetings());
    EXPECT_EQ(changed.count(), 1);  // the add; the load was as if done at the start
}

TEST_F(MeetingStoreTest, TwoSavesInARowLandInTheirOrder) {
    auto store = open();
    QStringList written;  // filled on the writer's thread, read after the wait
    store->writeFile = [&written](const QString& path, const Files::Content& content) {
        QString error;
        // The content is collected into one block of bytes first, so the same bytes can be decoded
        // for the check and then written.
        const QByteArray bytes = Files::collect(content);
        written << MeetingsFile::decode(bytes, error).value_or(QList<Meeting>{}).value(0).summary;
        return Files::writePrivateFile(path, bytes);
    };
    const Meeting a = meeting(QStringLiteral("a"));
    store->addMeeting(a, false);
    store->updateMeeting(a.id, [](Meeting& m) { m.summary = QStringLiteral("a2"); });
    // The list is the new one at once; the file follows.
    EXPECT_EQ(store->meetings().first().summary, QStringLiteral("a2"));
    store->waitForWrites();
    // Both saves are written, the older first: the second neither replaces the first in the queue
    // nor overtakes it.
    EXPECT_EQ(written, (QStringList{QStringLiteral("a"), QStringLiteral("a2")}));
    EXPECT_EQ(fileMeetings(file()).first().summary, QStringLiteral("a2"));
}

TEST_F(MeetingStoreTest, AFailedAddUndoesOnlyItsSessionWhenChangesCameAfterIt) {
    auto store = open();
    const Meeting a = meeting(QStringLiteral("a"));
    ASSERT_TRUE(landed(*store, store->addMeeting(a, false)));
    // The add's write fails; the naming queued behind it, which still holds the session, lands.
    int writes = 0;
    store->writeFile = [&writes](const QString& path, const Files::Content& content) -> std::optional<QString> {
        // Only the first write after this point fails, and that is the one for the added session.
        if (++writes == 1) return QStringLiteral("disk full");
        return Files::writePrivateFile(path, content);
    };
    const QMap<QString, QString> names{{QStringLiteral("S1"), QStringLiteral("Ana")}};
    const QFuture<bool> adding = store->addMeeting(meeting(QStringLiteral("b")), false);
    // Queued before the add's failure is known, so this change was made to a list that still held
    // "b".
    store->updateSpeakerNames(a.id, names);
    EXPECT_FALSE(landed(*store, adding));

    ASSERT_EQ(store->meetings().size(), 1);
    EXPECT_EQ(store->meetings().first().id, a.id);
    EXPECT_EQ(store->meetings().first().speakerNameMapping, names);
    // The queued save was made with "b" in the list, yet the file has to end up without it.
    // Undoing the add must therefore reach the disk too, while the names given to "a" survive in
    // both places.
    EXPECT_EQ(fileMeetings(file()), store->meetings());
    EXPECT_EQ(store->lastPersistenceError(), std::nullopt);  // the last write landed
}

TEST_F(MeetingStoreTest, WaitingForWritesCompletesTheWriteStillRunningAndWhatFollowsIt) {
    enableAutoSave();
    auto store = open();
    // The first latch tells the test that the write is running, the second holds the write there
    // until the test lets it go.
    std::latch started(1);
    std::latch release(1);
    const QString storeFile = file();
    store->writeFile = [&, storeFile](const QString& path, const Files::Content& content) {
        // Only the sessions file is held. The Markdown copy goes through the same function, and
        // counting the first latch down a second time would take it below zero, which std::latch
        // does not allow.
        if (path == storeFile) {
            started.count_down();
            release.wait();
        }
        return Files::writePrivateFile(path, content);
    };
    const QFuture<bool> adding = store->addMeeting(meeting(QStringLiteral("last")), true);
    started.wait();
    // Another thread has to release the write, because the next line blocks this one until the
    // write is done.
    std::thread releaser([&] { release.count_down(); });
    store->waitForWrites();  // what the quit does
    releaser.join();

    // The wait must leave the future finished, not just the file written, and no event loop runs
    // in between.
    ASSERT_TRUE(adding.isFinished());
    EXPECT_TRUE(adding.result());
    EXPECT_EQ(fileMeetings(file()).size(), 1);
    // The copy is made after the sessions file has landed, so finding it here shows that the wait
    // also covers the work that follows the write.
    EXPECT_EQ(markdownFiles(), QStringList{QStringLiteral("2026-03-01 Meeting.md")});
}

}  // namespace
}  // namespace mb
