#include "platform/log/Logger.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace mb;

TEST(Logger, CategoriesShareOneSubsystemWithFixedNames) {
    const std::vector<std::pair<const Logger*, const char*>> table = {
        {&Logger::audio(), "audio"},       {&Logger::hotkey(), "hotkey"}, {&Logger::transcription(), "transcription"},
        {&Logger::model(), "model"},       {&Logger::settings(), "settings"}, {&Logger::general(), "general"},
        {&Logger::store(), "store"},       {&Logger::api(), "api"},       {&Logger::memory(), "memory"},
        {&Logger::auth(), "auth"},         {&Logger::crash(), "crash"},
    };
    for (auto [logger, name] : table) {
        EXPECT_EQ(logger->category(), QString::fromLatin1(name));
        EXPECT_EQ(logger->subsystem(), appBundleIdentifier());
    }
}

TEST(Logger, FirstUseFromManyThreadsGivesOneLogger) {
    std::vector<const Logger*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &Logger::memory(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
}

TEST(Logger, TextIsPrivateUnlessMarkedPublicAndNumbersArePublic) {
    struct Case { std::string_view fmt; std::initializer_list<LogArg> args; bool reveal; const char* expected; };
    const Case cases[] = {
        {"said {}", {toLogArg(QStringLiteral("hello"))}, false, "said <private>"},
        {"said {}", {toLogArg(pub(QStringLiteral("hello")))}, false, "said hello"},
        {"took {} ms", {toLogArg(42)}, false, "took 42 ms"},
        {"count {}", {toLogArg(priv(7))}, false, "count <private>"},
        {"said {}", {toLogArg(QStringLiteral("hello"))}, true, "said hello"},
        {"{} and {}", {toLogArg(1)}, false, "1 and {}"},
        {"no args", {}, false, "no args"},
        // An error's text is public, with home folders and keys masked.
        {"failed: {}", {toLogArg(pubRedacted(QStringLiteral("open /home/someone/m.bin: sk-abcdefgh123")))}, false,
         "failed: open ~/m.bin: <redacted-token>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Logging::render(c.fmt, c.args, c.reveal), QString::fromUtf8(c.expected));
}

// Text from files and other programs may hold line breaks and terminal controls: every entry
// stays one line, in the ring and in the file.
TEST(Logger, ArgumentsAreWrittenOnOneLine) {
    const struct {
        QString text;
        const char* shown;
    } cases[] = {
        {QStringLiteral("a\nb"), "a\\nb"},
        {QStringLiteral("a\r\nb\tc"), "a\\r\\nb\\tc"},
        {QStringLiteral("\x1b[2Jred"), "\\u001b[2Jred"},
        {QString::fromUtf8("a\u2028b\u0085c"), "a\\u2028b\\u0085c"},
        {QString::fromUtf8("file\u202Etxt.exe"), "file\\u202etxt.exe"},
        {QString::fromUtf8("plain 🎙 text"), "plain 🎙 text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Logging::render("name {}", {toLogArg(pub(c.text))}, false), QStringLiteral("name ") + QString::fromUtf8(c.shown));
        EXPECT_EQ(Logging::render("name {}", {toLogArg(c.text)}, true), QStringLiteral("name ") + QString::fromUtf8(c.shown));
        EXPECT_EQ(Logging::render("name {}", {toLogArg(pubRedacted(c.text))}, false), QStringLiteral("name ") + QString::fromUtf8(c.shown));
    }

    const QString marker = QStringLiteral("one-line-%1").arg(qint64(QDateTime::currentMSecsSinceEpoch()));
    Logger::store().error("{}: {}", pub(marker), pub(QStringLiteral("first\nsecond\rthird")));
    QFile f(Logging::logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    int found = 0;
    for (const QByteArray& line : lines) {
        if (!line.contains(marker.toUtf8())) continue;
        ++found;
        EXPECT_TRUE(line.endsWith("first\\nsecond\\rthird")) << line.toStdString();
    }
    EXPECT_EQ(found, 1);
}

TEST(Logger, LinesReachTheRingObserversAndAPrivateLogFile) {
    test::LogCapture capture;
    const QString marker = QStringLiteral("ring-marker-%1").arg(qint64(QDateTime::currentMSecsSinceEpoch()));
    Logger::audio().info("🎙 {} transcript {}", pub(marker), QStringLiteral("secret words"));

    ASSERT_EQ(capture.entries().size(), 1);
    EXPECT_EQ(capture.entries().front().category, QStringLiteral("audio"));
    EXPECT_EQ(capture.entries().front().message, QStringLiteral("🎙 %1 transcript <private>").arg(marker));

    bool inRing = false;
    for (const LogEntry& e : Logging::recentEntries()) inRing |= e.message.contains(marker);
    EXPECT_TRUE(inRing);

    const QString path = Logging::logFilePath();
    ASSERT_TRUE(path.startsWith(test::testHome())) << path.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    EXPECT_TRUE(content.contains(marker.toUtf8()));
    EXPECT_FALSE(content.contains("secret words"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

class EnsureDirectory : public ::testing::Test {
protected:
    QString base = test::testHome() + QStringLiteral("/ensure-") + QString::number(qint64(QDateTime::currentMSecsSinceEpoch()));
    void SetUp() override { QDir().mkpath(base); }
};

TEST_F(EnsureDirectory, ExistingFolderIsLeftAloneSilently) {
    test::LogCapture capture;
    ensureDirectory(base);
    EXPECT_TRUE(QFileInfo(base).isDir());
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST_F(EnsureDirectory, MissingParentsAreCreated) {
    const QString deep = base + QStringLiteral("/a/b/c");
    test::LogCapture capture;
    ensureDirectory(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST_F(EnsureDirectory, PlainFileAtThePathIsNeitherReplacedNorLogged) {
    const QString file = base + QStringLiteral("/plain");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    test::LogCapture capture;
    ensureDirectory(file);
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST_F(EnsureDirectory, UncreatablePathLogsExactlyOneSettingsError) {
    // A plain file as a parent blocks creation even for root, unlike permissions.
    const QString file = base + QStringLiteral("/blocker");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    test::LogCapture capture;
    ensureDirectory(file + QStringLiteral("/child/grandchild"));
    const auto lines = capture.entries();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().category, QStringLiteral("settings"));
    EXPECT_EQ(lines.front().level, LogLevel::error);
    EXPECT_EQ(lines.front().message, QStringLiteral("Failed to create directory at <private>: <private>"));
}
