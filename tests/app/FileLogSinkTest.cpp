#include "app/FileLogSink.h"
#include "app/StatusObserver.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

using namespace mb;

namespace {
QString freshDir(const char* name) {
    const QString d = test::testHome() + QStringLiteral("/dumps-") + QString::fromLatin1(name);
    QDir(d).removeRecursively();
    QDir().mkpath(d);
    return d;
}
void touch(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}
}  // namespace

TEST(FileLogSink, OneDumpPerTransitionIntoErrorAtMostOncePerMinute) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    StatusManager status(settings);
    status.announce = [](const QString&, int) {};
    StatusObserver observer(status);
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    std::atomic<int> dumps{0};
    FileLogSink sink(QStringLiteral("/unused"), 900, 60, [&] { return now; },
                     [&](const QString&, double, const QDateTime&) { ++dumps; });
    sink.attach(observer);
    observer.start();

    status.setStatus(AppStatus::error(QStringLiteral("first")));  // the first status seen is an error
    status.setStatus(AppStatus::error(QStringLiteral("other text")));  // still the same error spell
    now = now.addSecs(30);
    status.setStatus(AppStatus::ready());
    status.setStatus(AppStatus::error(QStringLiteral("again")));  // throttled
    now = now.addSecs(31);
    status.setStatus(AppStatus::error(QStringLiteral("still")));  // no transition
    status.setStatus(AppStatus::ready());
    status.setStatus(AppStatus::error(QStringLiteral("61 s after the first")));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(dumps.load(), 2);
}

TEST(FileLogSink, DumpHeaderRedactedEntriesAndRotation) {
    const QString dir = freshDir("rotation");
    for (int i = 0; i < 7; ++i) touch(dir + QStringLiteral("/diagnostics-2020-01-0%1T000000Z.log").arg(i + 1));
    touch(dir + QStringLiteral("/crash-2020-01-01T000000Z.log"));
    Logger::general().info("opened {}", pub(QStringLiteral("/home/someone/Desktop/x.txt")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const mode_t testMask = ::umask(0);  // the dump must be private by itself
    FileLogSink::writeDiagnosticsDump(dir, 900, now);
    ::umask(testMask);

    QStringList names = QDir(dir).entryList({QStringLiteral("diagnostics-*.log")}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 5);
    EXPECT_EQ(names.front(), QStringLiteral("diagnostics-2020-01-04T000000Z.log"));
    const QString newest = QStringLiteral("diagnostics-") + FileLogSink::timestamp(now).remove(QLatin1Char(':')) +
                           QStringLiteral(".log");
    EXPECT_EQ(names.back(), newest);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/crash-2020-01-01T000000Z.log")));

    QFile f(dir + QLatin1Char('/') + newest);
    EXPECT_EQ(f.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                  QFileDevice::WriteUser),
              QFileDevice::Permissions{});
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("Murmurbridge diagnostics dump"));
    EXPECT_EQ(lines[1], QStringLiteral("generated: ") + FileLogSink::timestamp(now));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("window:    ")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" … ")));
    EXPECT_EQ(lines[3], QStringLiteral("subsystem: ") + appBundleIdentifier());
    EXPECT_EQ(lines[4], QStringLiteral("note:      values logged with privacy: .private appear as <private> by design"));
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("[general] INFO opened ~/Desktop/x.txt")));
    EXPECT_FALSE(all.contains(QStringLiteral("someone")));
}

TEST(FileLogSink, EmptyWindowAndSizeLimit) {
    EXPECT_EQ(FileLogSink::collectEntries(QDateTime::currentDateTimeUtc().addSecs(3600)),
              QStringLiteral("(no entries in window)\n"));
    const QByteArray exact(FileLogSink::sizeLimitBytes, 'a');
    EXPECT_EQ(FileLogSink::applySizeLimit(exact), exact);
    const QByteArray over = QByteArray("b") + exact;
    const QByteArray cut = FileLogSink::applySizeLimit(over);
    EXPECT_TRUE(cut.startsWith("…(truncated)\n"));
    EXPECT_EQ(cut.mid(QByteArray("…(truncated)\n").size()), exact);
    EXPECT_EQ(FileLogSink::timestamp(QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5), Qt::UTC)),
              QStringLiteral("2026-03-01T09:30:05Z"));
}

// A cut dump still reads as text: the kept tail never begins inside a character.
TEST(FileLogSink, TheSizeLimitCutsBetweenCharacters) {
    constexpr qsizetype limit = FileLogSink::sizeLimitBytes;
    const QByteArray accent("\xC3\xA9");          // é, two bytes
    const QByteArray ellipsis("\xE2\x80\xA6");   // …, three bytes
    struct Case {
        const char* name;
        QByteArray text;
        qsizetype kept;
    };
    const Case cases[] = {
        {"on a character's first byte", "x" + accent.repeated(limit / 2), limit},
        {"on the second byte of two", accent.repeated(limit / 2) + "x", limit - 1},
        {"on the second byte of three", ellipsis.repeated(limit / 3 + 1), limit - 2},
        {"on the third byte of three", ellipsis.repeated(limit / 3 + 1) + "x", limit - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray cut = FileLogSink::applySizeLimit(c.text);
        ASSERT_TRUE(cut.startsWith("…(truncated)\n"));
        const QByteArray kept = cut.mid(QByteArray("…(truncated)\n").size());
        EXPECT_EQ(kept.size(), c.kept);
        EXPECT_TRUE(c.text.endsWith(kept)) << "the tail of the dump";
        QStringDecoder utf8(QStringDecoder::Utf8);
        [[maybe_unused]] const QString decoded = utf8.decode(kept);
        EXPECT_FALSE(utf8.hasError());
    }
}
