/*
 * Creates owner-only folders and replaces files so that a reader finds either the old content or
 * the whole new one. The byte-array writer wraps its bytes as content and goes through the
 * streaming writer, which does the work: temporary file, pieces, fsync, close, rename, folder
 * sync, in that order. Content pushes its pieces through a callback that also tracks how far the
 * disk has been asked to start. Until the rename, each failure removes the temporary file; a
 * killed process cannot, and isInterruptedWriteOf recognises what it leaves.
 */
#include "platform/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb::Files {

namespace {

// How much is written before the disk is asked to start on it.
constexpr off_t flushStep = 4 << 20;

QString failureText(const char* step, int err) {
    return QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

// write() may take only part of the data, so the loop moves on by what was taken. On failure errno
// holds the reason, which the caller must read at once.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes is no error to the system and sets no errno, so one is
            // supplied here.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

std::optional<QString> createDirectories(const QString& path) {
    const QByteArray p = QFile::encodeName(QDir::cleanPath(path));
    const auto failure = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    // Each prefix that ends before a slash or at the end is made in turn, parents first. For
    // "/a/b" that is "/a" at i = 2 and "/a/b" at i = 4; starting at 1 skips the root slash.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p.at(i) != '/') continue;
        if (::mkdir(p.left(i).constData(), 0700) != 0 && errno != EEXIST) return failure(errno);
    }
    // Something other than a folder may stand at the path.
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
    return std::nullopt;
}

qint64 regularFileSize(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return qint64(st.st_size);
}

std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes) {
    return writePrivateFile(path, [&bytes](const Put& put) { return put(bytes); });
}

std::optional<QString> writePrivateFile(const QString& path, const Content& content) {
    const QByteArray target = QFile::encodeName(path);
    // mkostemp overwrites the X's in this buffer, so afterwards it holds the real name that the
    // unlinks and the rename use.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failureText("cannot create the temporary file", errno);
    // Callers pass errno as an argument, so it is read before close and unlink can change it.
    const auto fail = [&](const char* step, int err) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failureText(step, err);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("cannot make the file private", errno);
    int writeError = 0;
    off_t written = 0;
    off_t flushed = 0;
    const auto put = [&](QByteArrayView piece) {
        if (!writeAll(fd, piece.data(), size_t(piece.size()))) {
            writeError = errno;
            return false;
        }
        // With pieces of 1.5 MiB the third brings the total to 4.5 MiB, past the 4 MiB step; all
        // 4.5 MiB are then started and counting begins again from there.
        written += off_t(piece.size());
        // The disk takes what is written so far while the rest is made; the sync below then
        // waits only for the last of it.
        if (written - flushed >= flushStep) {
            ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
        return true;
    };
    bool complete = false;
    try {
        complete = content(put);
    } catch (...) {
        fail("cannot write", EIO);
        throw;
    }
    // Checked before the content's own answer, so content that ignores a false from put still
    // fails, and with the real cause.
    if (writeError != 0) return fail("cannot write", writeError);
    if (!complete) return fail("cannot write", EIO);
    // The data must be on disk before the rename, or a crash could leave the new name on a file
    // without its content.
    if (::fsync(fd) != 0) return fail("cannot flush to disk", errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return failureText("cannot close", err);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return failureText("cannot replace the file", err);
    }
    // The rename itself reaches the disk only with its folder. The file is replaced by now,
    // so a folder that cannot be flushed (some file systems cannot sync one at all) leaves
    // the write done.
    syncFolder(QFileInfo(path).absolutePath());
    return std::nullopt;
}

// The content's own answer is not looked at: pieces handed over before it stops are returned as
// they are.
QByteArray collect(const Content& content) {
    QByteArray bytes;
    content([&bytes](QByteArrayView piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

void syncFolder(const QString& folder) {
    if (const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool isInterruptedWriteOf(const QString& storeFileName, const QString& fileName) {
    constexpr qsizetype suffix = 6;
    // For "a.json" (6 characters) only names of 13 pass, such as "a.json.Ab3x9Z".
    if (fileName.size() != storeFileName.size() + 1 + suffix || !fileName.startsWith(storeFileName) ||
        fileName.at(storeFileName.size()) != QLatin1Char('.'))
        return false;
    for (qsizetype i = fileName.size() - suffix; i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        // isLetterOrNumber also accepts letters outside ASCII, which the temporary names never
        // contain, hence the range test.
        if (c.unicode() > 127 || !c.isLetterOrNumber()) return false;
    }
    return true;
}

}  // namespace mb::Files
