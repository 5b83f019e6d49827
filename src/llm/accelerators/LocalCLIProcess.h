#pragma once

#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessTable.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

class NetworkPathMonitor;

// A child environment: variable name to value, handed over exactly.
using CLIEnvironment = QMap<QString, QString>;

// What a finished run of a command-line tool handed back.
struct LocalCLIRunResult {
    int32_t status = -1;  // the termination status; -1 while the child still ran at collection
    QString output;       // the answer file, UTF-8, trimmed; empty when unreadable
    QString stderrTail;   // the last 512 characters of the error output
    bool timedOut = false;  // the runner stopped the child (deadline passed or caller cancelled)
};

// What a probe of a command-line tool handed back.
struct LocalCLIProbeResult {
    int32_t status = -1;  // -1: not started, stopped at the deadline, or still running
    QString output;       // standard output as written, not trimmed
    bool timedOut = false;
};

// Runs a probe: executable, arguments, environment.
using LocalCLIProbeRunner =
    std::function<LocalCLIProbeResult(const QString& path, const QStringList& arguments, const CLIEnvironment& env)>;
// Tells whether an executable file is at the path.
using ExecutableTest = std::function<bool(const QString& path)>;

// Runs the command-line accelerators (Claude Code, Codex) as short-lived children: each run
// gets a private folder under the temporary folder holding the prompt, the answer and the
// error output, which is always removed; the child sees a reduced environment with a fixed
// search path; a deadline is watched by polling; a stop goes through SIGTERM, SIGINT and
// SIGKILL and then kills what the tool left behind. Only text ever goes through here.
// No state: runs execute their blocking steps on the background pool, probes and stops
// block the thread they are called on (never the main thread).
namespace LocalCLIProcess {

constexpr qint64 answerCapBytes = 1048576;
constexpr int stderrTailCharacters = 512;
constexpr std::chrono::milliseconds pollInterval{50};
constexpr std::chrono::seconds probeTimeout{5};

// The fixed system prompt of every Claude Code run.
const QString& claudeSystemPrompt();

// Builds a tool's argument list from the run's "cwd" folder and "out.txt" paths.
using ArgumentBuilder = std::function<QStringList(const QString& workingFolderPath, const QString& answerFilePath)>;

// One run: folder set-up, launch, deadline watch (with a staged stop when needed), result
// collection, folder removal. Throws LocalCLIProcessError, CancellationError (the child has
// been stopped) or a std::system_error of the folder set-up.
QCoro::Task<LocalCLIRunResult> run(QString executablePath, CLIEnvironment environment, QString prompt,
                                   ArgumentBuilder arguments, std::chrono::nanoseconds timeout, QString folderPrefix,
                                   bool discardsStandardOutput, CancellationToken cancellation = {},
                                   AsyncClock clock = AsyncClock::continuous());
QCoro::Task<LocalCLIRunResult> runClaudeCode(QString executablePath, CLIEnvironment environment, QString prompt,
                                             QString model, std::chrono::nanoseconds timeout, QString folderPrefix,
                                             bool discardsStandardOutput, CancellationToken cancellation = {});
QCoro::Task<LocalCLIRunResult> runCodex(QString executablePath, CLIEnvironment environment, QString prompt,
                                        QString model, std::chrono::nanoseconds timeout, QString folderPrefix,
                                        bool discardsStandardOutput, CancellationToken cancellation = {});

// The child's search path: the executable's folder, its folder after links are resolved,
// then the user's own tool folders and the shared ones; later duplicates, and folders that
// another account can change, dropped.
QStringList searchPath(const QString& executablePath, const QString& home);
// The folders that other accounts of the machine may fill (a Homebrew or Linuxbrew prefix,
// /usr/local/bin): looked in after the user's own.
const QStringList& sharedToolFolders();
// The tool's path in the first of the user's folders, then of the shared ones, then of the
// later candidates, that passes the test and that no other account can change.
std::optional<QString> findTool(const QString& name, const QStringList& userFolders, const ExecutableTest& isExecutable,
                                const QStringList& laterCandidates = {});
// Whether an account other than this user and root can change what is at the path (links
// followed): it is writable by its group or by everyone, or it belongs to another account.
// False when nothing is there.
bool changeableByOthers(const QString& path);
// HOME, USER, LOGNAME, TMPDIR and LANG copied when present, and PATH from the folders
// followed by "/usr/bin:/bin:/usr/sbin:/sbin". Nothing else.
CLIEnvironment childEnvironment(const CLIEnvironment& environment, const QStringList& folders);
// This process's environment, as the engines hand it to childEnvironment.
CLIEnvironment processEnvironment();
// The user's home folder.
QString homeDirectory();

// Polls the child every 0.05 s (the first check at once) until it ends, the deadline
// passes or the caller cancels; in the last two cases stops it (on the background pool)
// and answers true.
QCoro::Task<bool> waitForExitOrDeadline(std::shared_ptr<ChildProcess> child, std::chrono::nanoseconds timeout,
                                        CancellationToken cancellation = {},
                                        AsyncClock clock = AsyncClock::continuous());
// The file as trimmed UTF-8 text, empty when it cannot be read; LocalCLIProcessError
// outputTooLarge when it holds more than the cap.
QString readCappedOutput(const QString& path);
// Removes the file or folder; failures are ignored.
void removeTemporaryItem(const QString& path);

// One process of a tree snapshot: its pid, the parent it was found under, and its start
// time (since boot, split into seconds and microseconds), which tells it apart from a
// later process with the same pid.
struct ProcessNode {
    int32_t pid = 0;
    int32_t parent = 0;
    uint64_t startSeconds = 0;
    uint64_t startMicroseconds = 0;
    bool operator==(const ProcessNode&) const = default;
};

// Where a snapshot reads the process table; tests pass a made-up one.
struct ProcessTreeSource {
    std::function<QList<int32_t>(int32_t pid, int limit)> children;
    std::function<std::optional<ProcessStat>(int32_t pid)> stat;
    static ProcessTreeSource live();
};

constexpr int childrenPerListing = 256;
constexpr int snapshotNodeLimit = 256;

// Blocks until the child has ended (true) or the timeout has passed; polls every 20 ms.
bool waitForExit(ChildProcess& child, std::chrono::nanoseconds timeout);
// SIGTERM, 0.2 s; SIGINT, 0.5 s; SIGKILL, 0.5 s; then kills the leftovers of a tree
// snapshot taken before the first signal. Blocks for at most about 1.2 s.
void stopProcess(ChildProcess& child, int32_t pid);
// The descendants of pid, depth first; no further process is listed once 256 nodes are
// collected (so at most 511).
QList<ProcessNode> descendants(int32_t pid, const ProcessTreeSource& source = ProcessTreeSource::live());
// SIGKILL to every node that is still the same process (same start time) and still under
// its recorded parent, under pid 1, or in the tool's process group.
void killLeftoverChildren(const QList<ProcessNode>& nodes, int32_t toolProcessGroup,
                          const ProcessTreeSource& source = ProcessTreeSource::live());

// A short status run of a tool with the output in a "cli-probe-<UUID>.txt" file; blocks.
LocalCLIProbeResult probe(const QString& executablePath, const QStringList& arguments,
                          const CLIEnvironment& environment, std::chrono::nanoseconds timeout = probeTimeout);
// Whether an executable regular file is at the path.
bool isExecutable(const QString& path);

// Removes this user's run folders and probe files that a crashed run left in the
// temporary folder (exactly the names the runner makes, nothing else). Run at start-up.
void removeLeftoverRunItems(const QString& temporaryFolder);

// The process-wide last known network reachability, consulted before every run. It
// starts reachable and follows the system's path monitor once that is started.
// Thread-safe reads and writes; start() on the main thread.
class NetworkSnapshot {
public:
    NetworkSnapshot() = default;
    ~NetworkSnapshot();
    NetworkSnapshot(const NetworkSnapshot&) = delete;
    NetworkSnapshot& operator=(const NetworkSnapshot&) = delete;
    static NetworkSnapshot& shared();

    bool isAvailable() const { return available_.load(); }
    void update(bool satisfied) { available_.store(satisfied); }
    // Follows the monitor for the rest of the process (once; later calls are ignored).
    void start(std::unique_ptr<NetworkPathMonitor> monitor);
    // Follows the system's monitor.
    void start();

private:
    std::atomic<bool> available_{true};
    std::atomic<bool> started_{false};
    std::unique_ptr<NetworkPathMonitor> monitor_;
};

}  // namespace LocalCLIProcess

}  // namespace mb
