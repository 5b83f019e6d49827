#include "platform/process/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mb {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

class FdCloser {
public:
    explicit FdCloser(int fd = -1) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(int code) {
    throw ChildProcessLaunchError(code, QString::fromLocal8Bit(std::strerror(code)));
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const Launch& launch) {
    FdCloser nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullDevice.get() < 0) fail(errno);
    SpawnSetup s;
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&s.attr, flags);
    posix_spawnattr_setpgroup(&s.attr, 0);  // leads its own group
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&s.attr, &none);
    // Dispositions the parent ignores would survive exec; the child starts with defaults.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&s.attr, &all);

    const int streams[3] = {launch.standardInput, launch.standardOutput, launch.standardError};
    for (int i = 0; i < 3; ++i) {
        const int fd = streams[i] >= 0 ? streams[i] : nullDevice.get();
        if (int rc = posix_spawn_file_actions_adddup2(&s.actions, fd, i)) fail(rc);
    }
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) fail(rc);
    const QByteArray cwd = QFile::encodeName(launch.workingDirectory);
    if (!cwd.isEmpty())
        if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, cwd.constData())) fail(rc);

    const QByteArray path = QFile::encodeName(launch.executable);
    std::vector<QByteArray> argStore{path};
    for (const QString& a : launch.arguments) argStore.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (auto it = launch.environment.cbegin(); it != launch.environment.cend(); ++it)
        envStore.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    std::vector<char*> envp;
    for (QByteArray& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, path.constData(), &s.actions, &s.attr, argv.data(), envp.data())) fail(rc);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { collect(false); }

void ChildProcess::collect(bool block) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    } else if (rc < 0) {
        // Someone else collected it: it has ended, with no status to tell.
        ended_ = true;
    }
}

bool ChildProcess::isRunning() {
    collect(false);
    std::lock_guard lock(mutex_);
    return !ended_;
}

int ChildProcess::terminationStatus() {
    collect(false);
    std::lock_guard lock(mutex_);
    return ended_ ? status_ : -1;
}

bool ChildProcess::sendSignal(int signal) {
    std::lock_guard lock(mutex_);
    // Once collected the pid may belong to someone else.
    if (ended_) return false;
    return ::kill(pid_, signal) == 0;
}

bool ChildProcess::terminate() { return sendSignal(SIGTERM); }
bool ChildProcess::interrupt() { return sendSignal(SIGINT); }

}  // namespace mb
