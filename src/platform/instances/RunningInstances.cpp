/*
 * Lets one copy of the program per user hold a lock, and other processes of that user pass it
 * requests. Lock file and socket are named after the user's id and share the hand-over folder;
 * without a usable folder their paths are empty, and locking, sending and listening all give up. A
 * request travels as one line from sendRequest to InstanceActivationServer, which turns it into a
 * signal; both ends check the peer's user id first. The /proc helpers describe a single process by
 * executable, start time and state.
 */
#include "platform/instances/RunningInstances.h"

#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

// Linux adds this mark to the exe link once the running file has been removed or replaced, so
// "/usr/bin/x (deleted)" becomes "/usr/bin/x" and still compares equal to the installed path.
QString stripDeleted(QString path) {
    static const QString mark = QStringLiteral(" (deleted)");
    if (path.endsWith(mark)) path.chop(mark.size());
    return path;
}

// The kernel gives the boot moment as whole seconds since the epoch in the "btime" line; process
// start times are counted from boot and need it as their base.
std::optional<QDateTime> bootTime() {
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("btime ")) return QDateTime::fromSecsSinceEpoch(line.mid(6).trimmed().toLongLong(), Qt::UTC);
    return std::nullopt;
}

bool readStat(int32_t pid, qint64* startTicks, char* state) {
    const auto st = ProcessTable::stat(pid);
    if (!st) return false;
    *startTicks = qint64(st->startTicks);
    *state = st->state;
    return true;
}

}  // namespace

QString RunningInstances::ownExecutable() {
    return stripDeleted(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
}

std::optional<QDateTime> RunningInstances::launchDateOf(int32_t pid) {
    qint64 ticks = 0;
    char state = '?';
    if (!readStat(pid, &ticks, &state)) return std::nullopt;
    const auto boot = bootTime();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!boot || hz <= 0) return std::nullopt;
    // Ticks become milliseconds after boot: 250 ticks at 100 per second are 2500 ms. Multiplying
    // before dividing keeps the part below a second.
    return boot->addMSecs(ticks * 1000 / hz);
}

std::optional<RunningProcess> RunningInstances::process(int32_t pid) {
    struct stat st {};
    // The owner of /proc/<pid> stands for the owner of the process, so a process that is gone and
    // one of another user both give nothing.
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) != 0 || st.st_uid != ::getuid())
        return std::nullopt;
    RunningProcess p;
    p.pid = pid;
    p.executable = stripDeleted(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
    qint64 ticks = 0;
    char state = '?';
    // Z is a zombie and X a dead process. When the state cannot be read, isTerminated keeps its
    // default of false.
    if (readStat(pid, &ticks, &state)) p.isTerminated = state == 'Z' || state == 'X';
    p.launchDate = launchDateOf(pid);
    return p;
}

// Signal 0 delivers nothing and only tests the id. EPERM means that the process exists but belongs
// to someone else, so everything but ESRCH counts as alive.
bool RunningInstances::isAlive(int32_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool RunningInstances::ensurePrivateFolder(const QString& path, uint32_t uid) {
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&path](const char* why) {
        Logger::general().error("Hand-over folder {} {} — no hand-over socket or instance lock", priv(path), pub(QString::fromUtf8(why)));
        return false;
    };
    // A folder that already exists is not accepted on that ground alone: it goes through the same
    // checks below as a new one.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return refuse("could not be made");
    // lstat: a link to a folder of ours is still a name another user may have placed.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) return refuse("could not be read");
    if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
    if (st.st_uid != uid) return refuse("belongs to another user");
    // The mask covers the setuid, setgid and sticky bits too, so a folder of mode 01700 is refused
    // as well as one of 0755.
    if ((st.st_mode & 07777) != 0700) return refuse("is open to other users");
    return true;
}

QString RunningInstances::handOverFolder() {
    // A variable that is set but empty counts as unset and leads to the temporary folder.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return Paths::runtimeDirectory();
    const QString folder = QDir::tempPath() + QStringLiteral("/murmurbridge-%1").arg(::getuid());
    return ensurePrivateFolder(folder, ::getuid()) ? folder : QString();
}

namespace {

// A name in the hand-over folder; empty without one.
QString handOverFile(const char* suffix) {
    const QString folder = RunningInstances::handOverFolder();
    if (folder.isEmpty()) return {};
    return folder + QStringLiteral("/murmurbridge-%1.%2").arg(::getuid()).arg(QLatin1String(suffix));
}

}  // namespace

QString RunningInstances::activationSocketPath() { return handOverFile("sock"); }

// The kernel supplies these credentials for the connected socket, so the peer cannot choose what
// they say. A failed lookup counts as a different user.
bool RunningInstances::peerIsUser(qintptr socketDescriptor, uint32_t uid) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    return ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

bool RunningInstances::sendRequest(const QByteArray& line, int msTimeout, uint32_t serverUid) {
    const QString path = activationSocketPath();
    if (path.isEmpty()) return false;
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(msTimeout)) return false;
    // Hot-key presses are the user's: never told to a copy that another user runs.
    if (!peerIsUser(s.socketDescriptor(), serverUid)) {
        Logger::general().error("Hand-over socket {} is held by another user — nothing sent", priv(path));
        s.abort();
        return false;
    }
    s.write(line + '\n');
    const bool written = s.waitForBytesWritten(msTimeout);
    s.disconnectFromServer();
    // The wait also answers false when there was nothing left to wait for, so an empty write
    // buffer counts as sent. True means the line was handed to the socket, not that the other copy
    // acted on it.
    return written || s.bytesToWrite() == 0;
}

bool RunningInstances::requestActivation(int msTimeout) { return sendRequest("activate", msTimeout, ::getuid()); }

bool RunningInstances::sendKey(const QString& id, bool down, int msTimeout) {
    // sendKey("talk", true) sends "key talk down". The id must not contain a space, since
    // handleLine accepts exactly three parts.
    return sendRequest("key " + id.toUtf8() + (down ? " down" : " up"), msTimeout, ::getuid());
}

QString InstanceLock::path() { return handOverFile("lock"); }

InstanceLock::Attempt InstanceLock::tryAcquire() {
    // A forked child inherits the descriptor but not the lock, hence the owner's pid.
    static int heldFd = -1;
    static pid_t heldBy = 0;
    // Must come before the file is opened again: record locks belong to the process, so a second
    // descriptor would get the lock too, and closing it would drop the one held.
    if (heldFd >= 0 && heldBy == ::getpid()) return {Result::acquired, int32_t(heldBy)};
    const QString lockPath = path();
    if (lockPath.isEmpty()) return {};
    const QByteArray file = QFile::encodeName(lockPath);
    // Opened without truncation, because the file may hold the pid of the copy that has the lock.
    // O_NOFOLLOW makes a link at this name fail instead of opening its target.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Logger::general().error("Instance lock {} could not be opened: {}", priv(lockPath), pub(QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    // Without a runtime folder the lock sits in the shared temporary folder, where another
    // user could have placed a file of that name.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
        Logger::general().error("Instance lock {} is not this user's file — not used", priv(lockPath));
        ::close(fd);
        return {};
    }
    struct flock lock {};
    // Start and length stay zero, which locks the whole file however long it grows.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        // Emptied first so that a shorter pid leaves no old digits: "99" written over "12345"
        // would otherwise read as "99" followed by a line "45". The pid is only information; the
        // lock itself decides.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0)
            Logger::general().notice("Instance lock: the pid could not be written (the lock holds all the same)");
        heldFd = fd;  // kept open: closing any descriptor of the file would drop the lock
        heldBy = ::getpid();
        return {Result::acquired, int32_t(::getpid())};
    }
    // Saved at once, as the calls below may change errno.
    const int error = errno;
    Attempt attempt;
    // Either code can mean that another process has the lock. F_SETLK does not say which one, so
    // F_GETLK asks for the holder's pid.
    if (error == EACCES || error == EAGAIN) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            attempt = {Result::heldByOther, int32_t(probe.l_pid)};
        } else {
            // Released between the two calls: try once more.
            ::close(fd);
            return tryAcquire();
        }
    } else {
        Logger::general().error("Instance lock could not be taken: {}", pub(QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
    return attempt;
}

InstanceActivationServer::InstanceActivationServer(QObject* parent) : QObject(parent), peerUid(::getuid()) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceActivationServer::onNewConnection);
}

QString InstanceActivationServer::socketPath() const { return RunningInstances::activationSocketPath(); }

bool InstanceActivationServer::listen() {
    // The access option affects how the socket is created, so it has to be set before listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    if (path.isEmpty()) return false;  // the folder's refusal is logged
    // A socket left by a crashed copy blocks listen() and is ours to replace; one that
    // answers is the running copy's, and taking it would leave that copy unreachable.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        // The exists test follows links, so the separate link test brings a dangling link here
        // too.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            Logger::general().error("Activation socket is in use by another copy — not replaced");
            return false;
        }
        QLocalServer::removeServer(path);
    }
    if (!server_.listen(path)) {
        Logger::general().error("Activation socket could not listen: {}", pub(server_.errorString()));
        return false;
    }
    return true;
}

void InstanceActivationServer::onNewConnection() {
    // Takes connections until none is pending, so several that arrived together are all handled.
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        if (!RunningInstances::peerIsUser(s->socketDescriptor(), peerUid)) {
            Logger::general().notice("Activation request from another user refused");
            s->abort();
            s->deleteLater();
            continue;
        }
        // A line longer than any request is nobody's: it is dropped whole, up to its newline,
        // and never read as a request in pieces.
        auto read = [this, s, overlong = std::make_shared<bool>(false)] {
            // An overlong line comes back in pieces. A piece without a newline sets the flag; the
            // last piece does end in one but is skipped because the flag is still set, and then
            // clears it for the next line. The flag is shared because connect() stores a copy of
            // the lambda while the direct call below uses this one.
            static constexpr qint64 maxLine = 256;  // with its newline
            while (s->canReadLine()) {
                const QByteArray line = s->readLine(maxLine + 1);
                const bool whole = line.endsWith('\n');
                if (whole && !*overlong) handleLine(line.trimmed());
                *overlong = !whole;
            }
            // No newline within a line's length: nobody's, drop the peer.
            if (s->bytesAvailable() > maxLine) s->abort();
        };
        connect(s, &QLocalSocket::readyRead, this, read);
        // Bytes that arrived before the connect above may raise no further readyRead, so they are
        // read now.
        if (s->bytesAvailable() > 0) read();
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

void InstanceActivationServer::handleLine(const QByteArray& line) {
    if (line == "activate") {
        Q_EMIT activationRequested();
        return;
    }
    // "key talk down" gives three parts and emits keyRequested("talk", true). A doubled space adds
    // an empty part, so such a line is ignored.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() == 3 && parts[0] == "key" && (parts[2] == "down" || parts[2] == "up")) {
        Q_EMIT keyRequested(QString::fromUtf8(parts[1]), parts[2] == "down");
        return;
    }
    Logger::general().notice("Hand-over socket: an unknown request was ignored");
}

}  // namespace mb
