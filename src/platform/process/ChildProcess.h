#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace mb {

// Why a child could not be started: the errno of the spawn and its text.
class ChildProcessLaunchError : public std::runtime_error {
public:
    ChildProcessLaunchError(int code, QString description)
        : std::runtime_error(description.toStdString()), code_(code), description_(std::move(description)) {}
    // The error family, as logs name it.
    static QString domain() { return QStringLiteral("POSIX"); }
    int code() const { return code_; }
    const QString& description() const { return description_; }

private:
    int code_;
    QString description_;
};

// A child process started with posix_spawn from an argument vector (never a shell) with
// exactly the given environment, working folder and standard streams. It inherits no other
// descriptor and leads a process group of its own. Its exit is collected with waitpid on
// its own pid only. Thread-safe: the collection happens under a lock.
class ChildProcess {
public:
    struct Launch {
        QString executable;                // absolute path; argv[0]
        QStringList arguments;
        QMap<QString, QString> environment;  // the child's whole environment
        QString workingDirectory;          // empty: the parent's
        // Open descriptors handed over as the child's standard streams; -1 is the null device.
        int standardInput = -1;
        int standardOutput = -1;
        int standardError = -1;
    };

    // Starts the child; throws ChildProcessLaunchError when it cannot be started.
    static std::unique_ptr<ChildProcess> start(const Launch& launch);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int32_t pid() const { return pid_; }
    // Collects the exit when it has happened; never blocks.
    bool isRunning();
    // The exit code, or the number of the signal that ended it; -1 while it runs.
    int terminationStatus();
    // Sends the signal to the child itself; false when it cannot be sent.
    bool sendSignal(int signal);
    bool terminate();  // SIGTERM
    bool interrupt();  // SIGINT

private:
    explicit ChildProcess(int32_t pid) : pid_(pid) {}
    void collect(bool block);

    const int32_t pid_;
    std::mutex mutex_;
    bool ended_ = false;
    int status_ = -1;
};

}  // namespace mb
