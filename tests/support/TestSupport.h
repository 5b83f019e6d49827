#pragma once

#include "platform/log/Logger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <mutex>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace mb::test {

// The per-run home folder the test main points HOME and the XDG folders at.
QString testHome();

// A path under the source tree or the build folder; `relative` starts with '/'. Only the
// support library is compiled with the two folders' names, so the compiler cache serves the
// files that use them to a clone elsewhere.
QString sourcePath(QStringView relative);
QString buildPath(QStringView relative);

// A file under the shared cross-check data, or nothing when this clone has none
// (set MB_SHARED_DIR to point elsewhere). Callers GTEST_SKIP() with a message.
std::optional<QString> sharedPath(const QString& relative);

// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString& path);
// Writes the bytes as the whole file; false when it could not be opened.
bool writeFile(const QString& path, const QByteArray& bytes);

// The first line a child process writes into the pipe `fd` (up to `limit` bytes), trimmed;
// empty when it closed the pipe first. Closes `fd`.
QByteArray readFirstLine(int fd, size_t limit);

// For a child process between fork and exec, started from the main thread: it gets SIGTERM
// when the test process ends, also through a sanitizer's report or an abort, which run no
// atexit handler. `parent` is the test process's pid, taken before the fork.
void endWithParent(pid_t parent);

// Starts a session bus of this test binary alone (dbus-daemon), points
// DBUS_SESSION_BUS_ADDRESS at it and ends it when the binary exits; it starts no service by
// activation. Its address, or nothing when dbus-daemon could not be started. Call it before
// anything connects to the bus.
std::optional<QByteArray> startPrivateSessionBus();

// A python3 that has NumPy (the Debian one first), or nothing; reference tests skip without it.
std::optional<QString> numpyPython();
// The little-endian float32 values of a file a reference script wrote; empty when unreadable.
std::vector<float> readFloats(const QString& path);

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogEntry> entries() const;
    QList<LogEntry> entries(const QString& category) const;
    bool contains(const QString& fragment) const;

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    QList<LogEntry> entries_;
};

}  // namespace mb::test
