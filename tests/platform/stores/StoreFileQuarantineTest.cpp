#include "platform/stores/StoreFileQuarantine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace mb {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QDateTime at(int day, int hour, int minute, int second) {
    return QDateTime(QDate(2026, 1, day), QTime(hour, minute, second), QTimeZone::utc());
}

class StoreFileQuarantineTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString store() const { return dir.filePath(QStringLiteral("history.json")); }
};

TEST_F(StoreFileQuarantineTest, BackupNameIsTheFileNameAndAUtcBasicStamp) {
    const QDateTime berlin(QDate(2026, 1, 14), QTime(11, 22, 33), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(QFileInfo(storeBackupPath(store(), berlin)).fileName(),
              QStringLiteral("history.json.corrupt-20260114T102233Z"));
}

TEST_F(StoreFileQuarantineTest, MovesTheFileAsideAndKeepsTheThreeNewestBackups) {
    for (int i = 1; i <= 4; ++i) {
        writeFile(store(), "broken " + QByteArray::number(i));
        EXPECT_EQ(quarantineUnreadableStore(store(), at(10 + i, 8, 0, 0)), StoreLoadOutcome::quarantined);
        EXPECT_FALSE(QFileInfo::exists(store()));
    }
    const QStringList backups = storeBackupFiles(store());
    ASSERT_EQ(backups.size(), 3);
    EXPECT_EQ(QFileInfo(backups[0]).fileName(), QStringLiteral("history.json.corrupt-20260114T080000Z"));
    EXPECT_EQ(readFile(backups[0]), QByteArray("broken 4"));
    EXPECT_EQ(QFileInfo(backups[2]).fileName(), QStringLiteral("history.json.corrupt-20260112T080000Z"));
    EXPECT_EQ(QFileInfo(backups[0]).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(StoreFileQuarantineTest, ThePrefixAloneDecidesWhatBelongsToAStore) {
    writeFile(dir.filePath(QStringLiteral("history.json.corrupt-zzz")), "odd");
    writeFile(dir.filePath(QStringLiteral("meetings.json.corrupt-20200101T000000Z")), "other store");
    writeFile(dir.filePath(QStringLiteral("history.json.corrupt-20200101T000000Z")), "old");
    const QStringList backups = storeBackupFiles(store());
    ASSERT_EQ(backups.size(), 2);
    EXPECT_TRUE(backups[0].endsWith(QStringLiteral("corrupt-zzz")));  // greatest text first

    deleteStoreBackups(backups);
    EXPECT_TRUE(storeBackupFiles(store()).isEmpty());
    EXPECT_EQ(storeBackupFiles(dir.filePath(QStringLiteral("meetings.json"))).size(), 1);
}

TEST_F(StoreFileQuarantineTest, AnExistingBackupIsNeverOverwritten) {
    writeFile(store(), "second copy");
    writeFile(storeBackupPath(store(), at(14, 10, 22, 33)), "first copy");
    test::LogCapture log;
    EXPECT_EQ(quarantineUnreadableStore(store(), at(14, 10, 22, 33)), StoreLoadOutcome::savesBlocked);
    EXPECT_EQ(readFile(storeBackupPath(store(), at(14, 10, 22, 33))), QByteArray("first copy"));
    EXPECT_EQ(readFile(store()), QByteArray("second copy"));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not move the unreadable store file aside, copying it")));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not copy the unreadable store file either — saves blocked")));
}

TEST_F(StoreFileQuarantineTest, AMissingFolderListsNothing) {
    EXPECT_TRUE(storeBackupFiles(dir.filePath(QStringLiteral("absent/history.json"))).isEmpty());
    deleteStoreBackups({});
}

}  // namespace
}  // namespace mb
