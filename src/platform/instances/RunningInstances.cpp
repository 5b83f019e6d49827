#include "platform/instances/RunningInstances.h"

#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

QString stripDeleted(QString path) {
    static const QString mark = QStringLiteral(" (deleted)");
    if (path.endsWith(mark)) path.chop(mark.size());
    return path;
}

std::optional<QDateTime> bootTime() {
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("btime ")) return QDateTime::fromSecsSinceEpoch(line.mid(6).trimmed().toLongLong(), Qt::UTC);
    return std::nullopt;
}

// Field 22 (starttime, in clock ticks since boot) and field 3 (state) of /proc/<pid>/stat.
// The command name in field 2 may hold spaces and parentheses, so fields are counted
// from the last ")".
bool readStat(int32_t pid, qint64* startTicks, char* state) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = f.readAll();
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0) return false;
    const QList<QByteArray> rest = s.mid(close + 2).split(' ');
    if (rest.size() < 20) return false;
    *state = rest[0].isEmpty() ? '?' : rest[0][0];
    bool ok = false;
    *startTicks = rest[19].toLongLong(&ok);
    return ok;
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
    return boot->addMSecs(ticks * 1000 / hz);
}

std::vector<RunningProcess> RunningInstances::list(const QString& executable) {
    std::vector<RunningProcess> out;
    const uid_t me = ::getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool isPid = false;
        const int32_t pid = name.toInt(&isPid);
        if (!isPid) continue;
        struct stat st {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &st) != 0 || st.st_uid != me) continue;
        const QString exe = stripDeleted(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
        if (exe.isEmpty() || exe != executable) continue;
        RunningProcess p;
        p.pid = pid;
        p.executable = exe;
        qint64 ticks = 0;
        char state = '?';
        if (readStat(pid, &ticks, &state)) p.isTerminated = state == 'Z' || state == 'X';
        p.launchDate = launchDateOf(pid);
        out.push_back(p);
    }
    return out;
}

bool RunningInstances::isAlive(int32_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

QString RunningInstances::activationSocketPath() {
    return Paths::runtimeDirectory() + QStringLiteral("/murmurbridge-%1.sock").arg(::getuid());
}

bool RunningInstances::requestActivation(int msTimeout) {
    QLocalSocket s;
    s.connectToServer(activationSocketPath());
    if (!s.waitForConnected(msTimeout)) return false;
    s.write("activate\n");
    s.waitForBytesWritten(msTimeout);
    s.disconnectFromServer();
    return true;
}

InstanceActivationServer::InstanceActivationServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceActivationServer::onNewConnection);
}

QString InstanceActivationServer::socketPath() const { return RunningInstances::activationSocketPath(); }

bool InstanceActivationServer::listen() {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    // A socket left by a crashed copy blocks listen(); only this user's copies get here
    // (the guard ran first), so a stale file is ours to replace.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        Logger::general().error("Activation socket could not listen: {}", pub(server_.errorString()));
        return false;
    }
    return true;
}

void InstanceActivationServer::onNewConnection() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        struct ucred cred {};
        socklen_t len = sizeof(cred);
        const bool sameUser = ::getsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                              cred.uid == ::getuid();
        if (!sameUser) {
            Logger::general().notice("Activation request from another user refused");
            s->abort();
            s->deleteLater();
            continue;
        }
        auto read = [this, s] {
            if (s->readAll().contains("activate")) Q_EMIT activationRequested();
        };
        connect(s, &QLocalSocket::readyRead, this, read);
        if (s->bytesAvailable() > 0) read();
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

}  // namespace mb
