#include "app/CrashReporter.h"
#include "platform/async/EngineWorker.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mb;

namespace {

// Runs body in a child process, which is expected to die by the given signal.
void runChildExpectingSignal(const std::function<void()>& body, int expected) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        ::_exit(0);  // not reached when the crash happens
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited normally with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), expected);
}

// The permission bits for group and others; a report must carry none, whatever the umask.
mode_t sharedBits(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0777;
    return st.st_mode & 077;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(CrashReporter, ReportTextWithAndWithoutReasonAndUserInfo) {
    const QString plain = CrashReporter::exceptionReport(QStringLiteral("2025-03-04T101112Z"), QStringLiteral("1.0 (7)"),
                                                         QStringLiteral("std::runtime_error"), std::nullopt, {},
                                                         {QStringLiteral("frame0"), QStringLiteral("frame1")});
    EXPECT_EQ(plain, QStringLiteral("=== Murmurbridge uncaught exception ===\ntimestamp: 2025-03-04T101112Z\n"
                                    "app: 1.0 (7)\nname: std::runtime_error\nreason: <none>\n"
                                    "callStackSymbols:\nframe0\nframe1\n"));
    const QString full = CrashReporter::exceptionReport(QStringLiteral("s"), QStringLiteral("v"), QStringLiteral("n"),
                                                        QStringLiteral("why"), QStringLiteral("{k = v}"), {});
    EXPECT_TRUE(full.contains(QStringLiteral("\nreason: why\nuserInfo: {k = v}\ncallStackSymbols:\n")));
}

TEST(CrashReporter, VersionAndStamps) {
    EXPECT_EQ(CrashReporter::appVersionString(std::nullopt, std::nullopt), QStringLiteral("? (?)"));
    EXPECT_EQ(CrashReporter::appVersionString(QStringLiteral("1.2"), std::nullopt), QStringLiteral("1.2 (?)"));
    const QDateTime t(QDate(2025, 3, 4), QTime(10, 11, 12), Qt::UTC);
    EXPECT_EQ(CrashReporter::timeStamp(t), QStringLiteral("2025-03-04T101112Z"));
    const QString fs = CrashReporter::fileStamp(t);
    EXPECT_TRUE(fs.startsWith(QStringLiteral("2025-03-04T101112Z-")));
    EXPECT_EQ(fs.size(), 18 + 1 + 8);
    EXPECT_EQ(fs.right(8), fs.right(8).toUpper());
}

TEST(CrashReporter, SecondInstallLogsNothing) {
    CrashReporter::install();
    test::LogCapture logs;
    CrashReporter::install();
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST(CrashReporter, FatalSignalsAppendSeparatedRecordsAndStillKillTheProcess) {
    const QString log = crashLogDirectory() + QStringLiteral("/signal-crash.log");
    QFile::remove(log);
    for (int i = 0; i < 2; ++i)
        runChildExpectingSignal([] {
            ::umask(0);
            CrashReporter::install();
            ::raise(SIGSEGV);
        }, SIGSEGV);
    const QByteArray content = readAll(log);
    const QByteArray record = "\n=== Murmurbridge fatal signal ===\nsignal: 11\n";
    const qsizetype first = content.indexOf(record);
    ASSERT_EQ(first, 0) << content.left(200).toStdString();
    const qsizetype second = content.indexOf(record, first + 1);
    ASSERT_GT(second, first);
    // Backtrace lines follow the signal line in each record.
    EXPECT_GT(second, first + record.size());
    EXPECT_EQ(sharedBits(log), mode_t(0));
}

// AddressSanitizer gives every thread an alternate signal stack of its own; without it, the
// stacks a worker has here are the ones the program gives it.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace {
volatile int gNeverDepth = -1;

// Recurses until the thread's stack is gone.
int overflowTheStack(int depth) {
    volatile char frame[2048];
    frame[0] = char(depth);
    if (depth == gNeverDepth) return 0;
    return overflowTheStack(depth + 1) + frame[0];
}
}  // namespace

// A stack overflow runs the handler only on an alternate stack, which every thread needs of
// its own: the ways the program runs work off the main thread each leave a record.
TEST(CrashReporter, AStackOverflowOffTheMainThreadLeavesARecord) {
    const QString log = crashLogDirectory() + QStringLiteral("/signal-crash.log");
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a pool job", [] {
             QThreadPool pool;
             startOnPool(pool, [] { overflowTheStack(0); }).waitForFinished();
         }},
        {"an engine's worker", [] {
             EngineWorker worker;
             worker.start([] { overflowTheStack(0); }).waitForFinished();
         }},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        QFile::remove(log);
        runChildExpectingSignal([&body = body] {
            CrashReporter::install();
            body();
        }, SIGSEGV);
        const QByteArray content = readAll(log);
        EXPECT_TRUE(content.startsWith("\n=== Murmurbridge fatal signal ===\nsignal: 11\n")) << content.left(100).toStdString();
        EXPECT_GT(content.count('\n'), 3) << "backtrace lines follow";
    }
}

TEST(CrashReporter, UncaughtExceptionLeavesAReportAndAborts) {
    QDir dir(crashLogDirectory());
    for (const QString& f : dir.entryList({QStringLiteral("crash-*.log")})) dir.remove(f);
    runChildExpectingSignal([] {
        ::umask(0);
        CrashReporter::install();
        // On a thread of its own, so no test framework catches it first.
        std::thread([] { throw std::runtime_error("disk on fire"); }).join();
    }, SIGABRT);
    const QStringList reports = dir.entryList({QStringLiteral("crash-*.log")});
    ASSERT_EQ(reports.size(), 1);
    const QByteArray text = readAll(dir.filePath(reports.front()));
    EXPECT_TRUE(text.startsWith("=== Murmurbridge uncaught exception ===\n"));
    EXPECT_TRUE(text.contains("\nname: std::runtime_error\nreason: disk on fire\n"));
    EXPECT_TRUE(text.contains("\ncallStackSymbols:\n"));
    EXPECT_EQ(sharedBits(dir.filePath(reports.front())), mode_t(0));
}
