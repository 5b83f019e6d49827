/*
 * Supports the tests with folder lookups, small file helpers, a private D-Bus session bus, a
 * search for a Python that loads NumPy, and a record of log entries. Failures come back as an
 * empty value, nothing or false. The bus start keeps state between calls and sets an environment
 * variable for the whole process; it relies on endWithParent in the forked child and on
 * readFirstLine in the parent.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mb::test {

void endWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the signal was asked for.
    if (::getppid() != parent) ::_exit(1);
}

std::optional<QByteArray> startPrivateSessionBus() {
    static pid_t busPid = 0;
    static std::optional<QByteArray> address;
    // Once a child was forked, later calls return the stored result: the same address, or nothing
    // again if the daemon never reported one.
    if (busPid > 0) return address;
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        endWithParent(parent);
        ::close(fds[0]);
        // pipe() sets no close-on-exec flag, so this descriptor stays open in the daemon under the
        // same number.
        const std::string fd = "--print-address=" + std::to_string(fds[1]);
        // The policy scripts/test gives its bus: nothing installed on the machine (a desktop
        // portal, a keyring) is started on this bus in place of the test's stand-ins.
        const char* file = "--config-file=" MB_SOURCE_DIR "/tests/support/session-bus.conf";
        ::execlp("dbus-daemon", "dbus-daemon", file, "--nofork", fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    busPid = pid;
    std::atexit([] {
        if (busPid > 0) ::kill(busPid, SIGTERM), ::waitpid(busPid, nullptr, 0);
    });
    // The parent has closed its write end by now, so a daemon that exits early ends this read with
    // an empty line instead of blocking it.
    const QByteArray line = readFirstLine(fds[0], 511);
    if (line.isEmpty()) return std::nullopt;
    qputenv("DBUS_SESSION_BUS_ADDRESS", line);
    address = line;
    return address;
}

QString testHome() { return qEnvironmentVariable("MB_TEST_HOME"); }

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFirstLine(int fd, size_t limit) {
    QByteArray buffer(qsizetype(limit), '\0');
    size_t got = 0;
    ssize_t n = 0;
    // A pipe can deliver a line in pieces, so each read appends at `got` until a newline, the
    // limit, end of file or an error.
    while (got < limit && (n = ::read(fd, buffer.data() + got, limit - got)) > 0) {
        got += size_t(n);
        if (std::memchr(buffer.constData(), '\n', got)) break;
    }
    ::close(fd);
    return buffer.left(qsizetype(got)).trimmed();
}

QString sourcePath(QStringView relative) {
    return QStringLiteral(MB_SOURCE_DIR).append(relative);
}

QString buildPath(QStringView relative) {
    return QStringLiteral(MB_BINARY_DIR).append(relative);
}

std::optional<QString> sharedPath(const QString& relative) {
    QString base = qEnvironmentVariable("MB_SHARED_DIR");
    // An empty MB_SHARED_DIR counts as unset and falls back to the folder compiled in.
    if (base.isEmpty()) base = QStringLiteral(MB_SHARED_DIR);
    const QString p = QDir::cleanPath(base + QLatin1Char('/') + relative);
    if (!QFileInfo::exists(p)) return std::nullopt;
    return p;
}

std::optional<QString> numpyPython() {
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty()) candidates << onPath;
    for (const QString& python : candidates) {
        if (!QFile::exists(python)) continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import numpy")});
        // The exit code means something only after a normal exit, so a crash or a run over 30 s
        // moves on to the next candidate.
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return python;
    }
    return std::nullopt;
}

std::vector<float> readFloats(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // Whole values only: a file of 10 bytes gives 2 floats and its last 2 bytes are dropped.
    std::vector<float> out(size_t(bytes.size()) / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

LogCapture::LogCapture() {
    // The observer holds `this`, so the destructor has to remove it by this id.
    id_ = Logging::addObserver([this](const LogEntry& e) {
        std::lock_guard lock(mutex_);
        entries_.push_back(e);
    });
}

LogCapture::~LogCapture() { Logging::removeObserver(id_); }

QList<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

QList<LogEntry> LogCapture::entries(const QString& category) const {
    QList<LogEntry> out;
    // Walks a copy taken under the lock, so logging can go on meanwhile; contains() does the same.
    for (const LogEntry& e : entries())
        if (e.category == category) out.push_back(e);
    return out;
}

bool LogCapture::contains(const QString& fragment) const {
    for (const LogEntry& e : entries())
        if (e.message.contains(fragment)) return true;
    return false;
}

}  // namespace mb::test
