#include "platform/defaults/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mb;

namespace {
QString freshPath(const char* name) {
    const QString dir = test::testHome() + QStringLiteral("/defaults-") + QString::fromLatin1(name);
    QDir(dir).removeRecursively();
    return dir + QStringLiteral("/settings.json");
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

TEST(UserDefaults, AbsentAndWrongTypeAreDifferentAnswers) {
    InMemoryUserDefaults d(QJsonObject{{"flag", true}, {"count", 3}, {"ratio", 2.5}, {"name", "x"},
                                        {"list", QJsonArray{"a", 1}}});
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_FALSE(d.boolValue("missing").has_value());
    EXPECT_TRUE(d.contains("name"));
    EXPECT_FALSE(d.boolValue("name").has_value());  // present, wrong type
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.integerValue("count"), 3);
    EXPECT_FALSE(d.integerValue("ratio").has_value());  // not a whole number
    EXPECT_EQ(d.doubleValue("count"), 3.0);
    EXPECT_FALSE(d.stringListValue("list").has_value());  // one element is not text
    EXPECT_FALSE(d.stringValue("flag").has_value());
}

TEST(UserDefaults, DatesAndDataRoundTrip) {
    InMemoryUserDefaults d;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    d.setDate("when", when);
    d.setData("blob", QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.dateValue("when"), when);
    EXPECT_EQ(d.dataValue("blob"), QByteArray("\x00\x01\xff", 3));
    d.setString("bad", "not a date");
    EXPECT_FALSE(d.dateValue("bad").has_value());
}

TEST(JsonUserDefaults, WritesAtomicallyWithOwnerOnlyModeAndReadsBack) {
    const QString path = freshPath("roundtrip");
    {
        JsonUserDefaults d(path);
        EXPECT_FALSE(QFile::exists(path));  // nothing written until something changes
        d.setInteger("vadSensitivity", 2);
        d.setString("inputLanguage", "de");
        d.remove("inputLanguage");
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    JsonUserDefaults again(path);
    EXPECT_EQ(again.integerValue("vadSensitivity"), 2);
    EXPECT_FALSE(again.contains("inputLanguage"));
    EXPECT_TRUE(again.isPersisting());
}

TEST(JsonUserDefaults, UnusableFileIsMovedAsideAndStoreStartsEmpty) {
    const QByteArray cases[] = {"{not json", "[1,2,3]", "\"text\""};
    int i = 0;
    for (const QByteArray& bytes : cases) {
        const QString path = freshPath(QByteArray("corrupt") + QByteArray::number(i++));
        writeRaw(path, bytes);
        test::LogCapture capture;
        JsonUserDefaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        ASSERT_FALSE(d.quarantinedPath().isEmpty());
        QFile aside(d.quarantinedPath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);  // the user's bytes survive untouched
        EXPECT_EQ(capture.entries("store").size(), 1);
        d.setBool("x", true);  // the store keeps working after the move
        EXPECT_TRUE(JsonUserDefaults(path).boolValue("x").value_or(false));
    }
}
