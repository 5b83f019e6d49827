#include "platform/stores/StoreLeftovers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mb {
namespace {

void plant(const QString& path, const QDateTime& modified) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[]");
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST(StoreLeftoversTest, RemovesOnlyOldTemporaryFilesOfThatStore) {
    QTemporaryDir dir;
    const QDateTime processStart = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QDateTime before = processStart.addSecs(-3600);
    const QDateTime after = processStart.addSecs(30);
    const struct {
        const char* name;
        QDateTime modified;
        bool removed;
    } cases[] = {
        {"history.json.Ab12Cd", before, true},
        {"history.json.Zz99zz", after, false},        // a save of the running process
        {"history.json", before, false},              // the store itself
        {"history.json.corrupt-20260101T000000Z", before, false},
        {"history.json.Ab12Cd.bak", before, false},
        {"settings.json.Ab12Cd", before, false},      // another store's
    };
    for (const auto& c : cases) plant(dir.filePath(QString::fromUtf8(c.name)), c.modified);

    test::LogCapture log;
    const QStringList removed = removeInterruptedSaves(dir.filePath(QStringLiteral("history.json")), processStart);
    EXPECT_EQ(removed, QStringList{dir.filePath(QStringLiteral("history.json.Ab12Cd"))});
    for (const auto& c : cases) EXPECT_EQ(QFile::exists(dir.filePath(QString::fromUtf8(c.name))), !c.removed) << c.name;
    const auto lines = log.entries(QStringLiteral("store"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].message, QStringLiteral("Removed history.json.Ab12Cd, left by an interrupted save of history.json"));
}

}  // namespace
}  // namespace mb
