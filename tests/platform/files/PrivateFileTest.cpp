#include "platform/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The disk's answers, for the cases a test cannot make the file system give: while set, a
// sync of a folder fails with EIO. Every other sync goes through to the kernel.
static std::atomic<bool> gFolderSyncFails{false};

extern "C" int fsync(int fd) {
    struct stat st {};
    if (gFolderSyncFails.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace mb {
namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

QStringList namesIn(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(PrivateFileTest, WritesAndReplacesAFileOnlyTheOwnerCanRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    // Even a permissive umask and an existing world-readable file give an owner-only result.
    const mode_t previous = ::umask(0);
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than the new");
    }
    ::chmod(QFile::encodeName(path).constData(), 0644);
    const auto failure = Files::writePrivateFile(path, "new");
    ::umask(previous);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(readFile(path), QByteArray("new"));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("history.json")});  // no temporary file left
}

// A write that fails part-way (here: the file-size limit) leaves the old file whole and says why.
TEST(PrivateFileTest, AFailedWriteKeepsTheOldFileAndReportsTheFailure) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_EQ(Files::writePrivateFile(path, "old"), std::nullopt);

    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failure = Files::writePrivateFile(path, QByteArray(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(QStringLiteral("cannot write: "))) << failure->toStdString();
    EXPECT_EQ(readFile(path), QByteArray("old"));
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("settings.json")});
}

// A large file is written as it is made: the pieces in their order make the file, and content
// that stops or throws part-way leaves the old file whole and no temporary one.
TEST(PrivateFileTest, ContentInPiecesIsTheFileOnlyWhenItIsAllThere) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    ASSERT_EQ(Files::writePrivateFile(path, "old"), std::nullopt);
    const QByteArray big(5 << 20, 'x');  // past the point where the disk is asked to start
    const auto pieces = [&](const Files::Put& put) { return put("[") && put(big) && put(QByteArrayView()) && put("]"); };
    EXPECT_EQ(Files::writePrivateFile(path, pieces), std::nullopt);
    EXPECT_EQ(readFile(path), "[" + big + "]");
    EXPECT_EQ(Files::collect(pieces), "[" + big + "]");
    EXPECT_EQ(modeOf(path), mode_t(0600));

    ASSERT_EQ(Files::writePrivateFile(path, "old"), std::nullopt);
    const auto stops = [](const Files::Put& put) { return put("new") && false; };
    const auto failure = Files::writePrivateFile(path, stops);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(QStringLiteral("cannot write: "))) << failure->toStdString();
    EXPECT_EQ(readFile(path), QByteArray("old"));
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("meetings.json")});

    const auto throws = [](const Files::Put& put) -> bool {
        put("new");
        throw std::runtime_error("out of memory");
    };
    EXPECT_THROW(Files::writePrivateFile(path, throws), std::runtime_error);
    EXPECT_EQ(readFile(path), QByteArray("old"));
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("meetings.json")});
}

// Once the rename is done the new content is the file: a folder that cannot be synced
// afterwards leaves the write done.
TEST(PrivateFileTest, AFolderThatCannotBeSyncedStillLeavesASuccessfulWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_EQ(Files::writePrivateFile(path, "old"), std::nullopt);
    gFolderSyncFails = true;
    const auto failure = Files::writePrivateFile(path, "new");
    gFolderSyncFails = false;
    EXPECT_FALSE(failure) << failure->toStdString();
    EXPECT_EQ(readFile(path), QByteArray("new"));
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("settings.json")});
}

TEST(PrivateFileTest, AMissingFolderIsReportedNotCreated) {
    QTemporaryDir dir;
    const auto failure = Files::writePrivateFile(dir.filePath(QStringLiteral("gone/history.json")), "x");
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(QStringLiteral("cannot create the temporary file: ")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
}

TEST(PrivateFileTest, RecognisesTheTemporaryNamesOfAnInterruptedWrite) {
    const struct {
        const char* name;
        bool interrupted;
    } cases[] = {
        {"history.json.a1B2c3", true},   {"history.json.XXXXXX", true},  {"history.json", false},
        {"history.json.a1B2c", false},   {"history.json.a1B2c3d", false}, {"history.json.a1B-c3", false},
        {"history.jsonXa1B2c3", false},  {"settings.json.a1B2c3", false}, {"history.json.corrupt-20260101T000000Z", false},
        {"history.json.é1B2c3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Files::isInterruptedWriteOf(QStringLiteral("history.json"), QString::fromUtf8(c.name)), c.interrupted)
            << c.name;
}

}  // namespace
}  // namespace mb
