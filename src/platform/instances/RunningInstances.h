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
// The per-user socket name the running copy listens on.
QString activationSocketPath();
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

// The running copy's end of the hand-over: a local socket in the user's runtime folder
// that accepts only peers of the same user and reports each request, one per line:
// "activate", or "key <id> down|up" from the command line.
// Main thread only.
class InstanceActivationServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceActivationServer(QObject* parent = nullptr);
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
