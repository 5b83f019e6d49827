#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace mb {

// Keeps one copy of the program per user: a second copy hands over to the first, or
// waits while the first one is quitting. Runs on the main thread before anything else.
namespace SingleInstanceGuard {

enum class Build { direct, appStore };

struct RunningApp {
    int32_t pid = 0;
    std::optional<QString> bundleID;
    std::optional<QDateTime> launchDate;
    bool isTerminated = false;
    std::optional<Build> build;
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

struct HandOver {
    enum class Case { quit, waitForQuit, goOn };
    Case kind = Case::goOn;
    RunningApp app;                              // quit: to activate; waitForQuit: to wait for
    std::chrono::milliseconds within{0};         // waitForQuit
    static HandOver quit(RunningApp a) { return {Case::quit, std::move(a), {}}; }
    static HandOver waitForQuit(RunningApp a, std::chrono::milliseconds w) { return {Case::waitForQuit, std::move(a), w}; }
    static HandOver goOn() { return {}; }
    friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The in-flight quit deadline (135 s) plus 5 s.
constexpr std::chrono::seconds waitWindow{140};

HandOver decide(const RunningApp& own, const std::vector<RunningApp>& others, const std::optional<QString>& ownBundleID,
                bool isTestHost, const std::optional<QString>& markerText, const QDateTime& now,
                std::chrono::milliseconds window);

// The hand-over to the copy that runs: wait while its quit-hold marker says it is quitting,
// else bring it forward and quit.
HandOver handOverTo(const RunningApp& other, const std::optional<QString>& markerText, const QDateTime& now,
                    std::chrono::milliseconds window);

std::optional<std::chrono::milliseconds> remainingQuitWait(int32_t pid, const std::optional<QString>& markerText,
                                                           const QDateTime& now, std::chrono::milliseconds window);

// The build channel of an executable: direct (updates itself) when it can be read; nothing otherwise.
std::optional<Build> buildOf(const QString& executable);

// What run() needs from the outside; tests replace the platform parts.
struct Environment {
    QString markerPath;
    bool isTestHost = false;
    std::function<void(const RunningApp&)> activate;       // bring that copy to the front
    std::function<bool(int32_t)> isAlive;                  // signal 0 without ESRCH
    std::function<void(int)> exitProcess;                  // ends the process at once
    std::function<std::chrono::steady_clock::time_point()> monotonicNow;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Takes the runtime folder's instance lock when it is free; otherwise the pid of the
    // copy that holds it.
    std::function<std::optional<int32_t>()> takeInstanceLock;
};

// The real environment for the running program.
Environment systemEnvironment(const QString& markerPath, bool isTestHost);

// Returns when start-up may go on; otherwise calls exitProcess(0). The copy that holds the
// instance lock is the running one: a copy that cannot take the lock hands over to it,
// whichever of the two was launched first.
void run(const Environment& env);

}  // namespace SingleInstanceGuard
}  // namespace mb
