#pragma once

#include <QDateTime>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace mb {

// One process of this user.
struct RunningProcess {
    int32_t pid = 0;
    QString executable;                   // resolved path, without a " (deleted)" mark
    std::optional<QDateTime> launchDate;  // from the kernel's start time
    bool isTerminated = false;            // a zombie still in the process table
};

// Processes of this user, read through /proc.
namespace RunningInstances {
QString ownExecutable();
std::optional<QDateTime> launchDateOf(int32_t pid);
// One process of the current user, when it exists.
std::optional<RunningProcess> process(int32_t pid);
// Whether a process with this id exists (kill(pid, 0) without ESRCH).
bool isAlive(int32_t pid);
// Makes sure `path` is a folder only `uid` can enter: created (0700) when missing; one that is
// there must be a real folder, not a link, owned by `uid`, of mode 0700. False, with a log
// line saying why, otherwise.
bool ensurePrivateFolder(const QString& path, uint32_t uid);
// The folder of the hand-over socket and the instance lock: the user's runtime folder, or
// without one a folder of the user's own in the temporary folder, where another user could
// otherwise place a socket or lock first. Empty when that folder is not safely the user's.
QString handOverFolder();
// The per-user socket name the running copy listens on; empty without a hand-over folder.
QString activationSocketPath();
// Whether the process at the other end of a connected local socket runs as `uid`.
bool peerIsUser(qintptr socketDescriptor, uint32_t uid);
// Sends one request line to the copy behind the socket, provided it runs as `serverUid`;
// false when nobody, or another user, answers.
bool sendRequest(const QByteArray& line, int msTimeout, uint32_t serverUid);
// Asks the copy behind the socket to come to the front; false when nobody answers.
bool requestActivation(int msTimeout = 1000);
// Hands a press ("down") or release of a hot key ("talk", "session") to the copy behind
// the socket, without bringing it to the front; false when nobody answers.
bool sendKey(const QString& id, bool down, int msTimeout = 1000);
}  // namespace RunningInstances

// The running copy holds a lock in the user's runtime folder, beside the hand-over socket,
// for its whole life: it marks the copy that owns this desktop session's keys and stores,
// whatever executable it was started from.
namespace InstanceLock {
enum class Result { acquired, heldByOther, unavailable };
struct Attempt {
    Result result = Result::unavailable;
    int32_t holderPid = 0;  // heldByOther
};
QString path();
// Takes the lock when it is free and keeps it until the process ends (taking it again is a
// no-op); otherwise tells who holds it.
Attempt tryAcquire();
}  // namespace InstanceLock

// The running copy's end of the hand-over: a local socket in the hand-over folder that
// accepts only peers of the same user and reports each request, one per line:
// "activate", or "key <id> down|up" from the command line.
// Main thread only.
class InstanceActivationServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceActivationServer(QObject* parent = nullptr);
    // The user whose requests are taken; another user's connections are dropped.
    uint32_t peerUid;
    // Listens on the socket; false when it cannot, or when another copy answers on it
    // (that copy's socket is left alone).
    bool listen();
    QString socketPath() const;

Q_SIGNALS:
    void activationRequested();
    void keyRequested(const QString& id, bool down);

private:
    void onNewConnection();
    void handleLine(const QByteArray& line);
    QLocalServer server_;
};

}  // namespace mb
