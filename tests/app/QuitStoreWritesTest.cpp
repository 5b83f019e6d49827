#include "app/MurmurbridgeApp.h"
#include "formats/FormatLibrary.h"
#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"
#include "notes/record/MeetingsFile.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace mb;

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The process ends right after the quit's teardown, with no destructor run and no further
// turn of the event loop: by then what each store was asked to write is on disk, and its
// outcome (a failure's notice included) has been handed back.
TEST(QuitStoreWrites, EveryStoresLastWriteLandsBeforeTheProcessEnds) {
    const struct {
        const char* name;
        bool sessionsFail;
        bool historyFails;
        bool formatsFail;
    } cases[] = {
        {"all written", false, false, false},
        {"the session store's write fails", true, false, false},
        {"the history's write fails", false, true, false},
        {"the format library's write fails", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // A plain file where the history's folder goes: its write cannot land.
        ASSERT_TRUE(test::writeFile(dir.filePath(QStringLiteral("blocked")), "a file, not a folder"));
        const QString historyFile =
            dir.filePath(c.historyFails ? QStringLiteral("blocked/history.json") : QStringLiteral("history.json"));
        MeetingStore sessions(dir.filePath(QStringLiteral("meetings.json")));
        TranscriptionHistory history(historyFile);
        const QString formatsFolder = c.formatsFail ? dir.filePath(QStringLiteral("blocked/formats")) : dir.path();
        InMemoryUserDefaults defaults;
        auto settings = test::makeSettings(defaults);
        FormatLibrary formats(*settings, formatsFolder);
        formats.waitForWrites();  // what making it wrote
        if (c.sessionsFail)
            sessions.writeFile = [](const QString&, const Files::Content&) { return std::optional<QString>(QStringLiteral("EIO")); };

        Meeting m;
        m.id = QUuid::createUuid();
        m.timestamp = QDateTime::currentDateTimeUtc();
        m.summary = QStringLiteral("the last session");
        const QFuture<bool> saved = sessions.addMeeting(m, false);
        TranscriptionHistory::Entry e;
        e.id = QUuid::createUuid();
        e.text = QStringLiteral("the last dictation");
        e.timestamp = QDateTime::currentDateTimeUtc();
        history.add(e);
        OutputFormat mine = OutputFormat::builtIns().front();
        mine.id = QStringLiteral("MINE");
        mine.isBuiltIn = false;
        const QFuture<bool> added = formats.addUserFormat(mine);

        MurmurbridgeApp::waitForStoreWrites(&sessions, &history, &formats);

        ASSERT_TRUE(saved.isFinished());
        EXPECT_EQ(saved.result(), !c.sessionsFail);
        EXPECT_EQ(sessions.lastPersistenceError().has_value(), c.sessionsFail);
        EXPECT_EQ(history.lastPersistenceError().has_value(), c.historyFails);
        ASSERT_TRUE(added.isFinished());
        EXPECT_EQ(added.result(), !c.formatsFail);
        QString error;
        if (!c.sessionsFail) {
            const auto stored = MeetingsFile::decode(readFile(sessions.fileURL()), error);
            ASSERT_TRUE(stored) << error.toStdString();
            EXPECT_EQ(stored->value(0).id, m.id);
        }
        if (!c.formatsFail) {
            const auto stored = FormatLibrary::decodeFile(readFile(formats.fileURL()), error);
            ASSERT_TRUE(stored) << error.toStdString();
            EXPECT_EQ(stored->userFormats.value(0).id, mine.id);
        }
        if (!c.historyFails) {
            const auto stored = TranscriptionHistory::decodeEntries(readFile(historyFile), error);
            ASSERT_TRUE(stored) << error.toStdString();
            EXPECT_EQ(stored->value(0).id, e.id);
        }
    }
}

}  // namespace
