#include "app/SingleInstanceGuard.h"

#include "platform/instances/RunningInstances.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <thread>
#include <unistd.h>

namespace mb::SingleInstanceGuard {

using std::chrono::milliseconds;

std::optional<milliseconds> remainingQuitWait(int32_t pid, const std::optional<QString>& markerText,
                                              const QDateTime& now, milliseconds window) {
    if (!markerText) return std::nullopt;
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    const QStringList pieces = markerText->split(ws, Qt::SkipEmptyParts);
    if (pieces.size() != 2) return std::nullopt;

    static const QRegularExpression intPattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!intPattern.match(pieces[0]).hasMatch()) return std::nullopt;
    bool ok = false;
    const int markerPid = pieces[0].toInt(&ok);  // fails on 32-bit overflow
    if (!ok || markerPid != pid) return std::nullopt;

    const double written = pieces[1].toDouble(&ok);
    if (!ok || !std::isfinite(written)) return std::nullopt;

    const double elapsed = double(now.toMSecsSinceEpoch()) / 1000.0 - written;
    const double windowSeconds = double(window.count()) / 1000.0;
    if (elapsed > windowSeconds) return std::nullopt;
    const double remaining = std::min(windowSeconds - elapsed, windowSeconds);
    return milliseconds(qint64(std::llround(remaining * 1000.0)));
}

HandOver decide(const RunningApp& own, const std::vector<RunningApp>& others, const std::optional<QString>& ownBundleID,
                bool isTestHost, const std::optional<QString>& markerText, const QDateTime& now, milliseconds window) {
    if (!ownBundleID || isTestHost || others.empty()) return HandOver::goOn();
    // A missing launch date counts as the distant future.
    auto dateKey = [](const std::optional<QDateTime>& d) {
        return d ? d->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    };
    for (const RunningApp& other : others) {
        if (!other.bundleID || *other.bundleID != *ownBundleID) continue;
        if (other.pid == own.pid || other.isTerminated) continue;
        if (other.build == Build::appStore) continue;
        const qint64 a = dateKey(other.launchDate), b = dateKey(own.launchDate);
        const bool older = a < b || (a == b && other.pid < own.pid);
        if (!older) continue;
        return handOverTo(other, markerText, now, window);
    }
    return HandOver::goOn();
}

HandOver handOverTo(const RunningApp& other, const std::optional<QString>& markerText, const QDateTime& now,
                    milliseconds window) {
    if (auto wait = remainingQuitWait(other.pid, markerText, now, window)) return HandOver::waitForQuit(other, *wait);
    return HandOver::quit(other);
}

std::optional<Build> buildOf(const QString& executable) {
    const QFileInfo fi(executable);
    if (executable.isEmpty() || !fi.exists()) return std::nullopt;
    return Build::direct;
}

Environment systemEnvironment(const QString& markerPath, bool isTestHost) {
    Environment env;
    env.markerPath = markerPath;
    env.isTestHost = isTestHost;
    env.activate = [](const RunningApp& app) {
        if (RunningInstances::isAlive(app.pid)) RunningInstances::requestActivation();
    };
    env.isAlive = RunningInstances::isAlive;
    env.exitProcess = [](int code) { ::_exit(code); };
    env.monotonicNow = [] { return std::chrono::steady_clock::now(); };
    env.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
    env.takeInstanceLock = []() -> std::optional<int32_t> {
        const InstanceLock::Attempt a = InstanceLock::tryAcquire();
        if (a.result == InstanceLock::Result::heldByOther) return a.holderPid;
        return std::nullopt;
    };
    return env;
}

void run(const Environment& env) {
    // The bundle identifier's counterpart here is the executable itself.
    const QString exe = RunningInstances::ownExecutable();
    const std::optional<QString> ownID = exe.isEmpty() ? std::nullopt : std::optional<QString>(exe);
    const int32_t ownPid = int32_t(::getpid());

    RunningApp own{ownPid, ownID, RunningInstances::launchDateOf(ownPid), false, Build::direct};
    // The running copy is the one holding this runtime folder's lock, whichever executable
    // it was started from (a package and a source build share keys and stores); a copy with
    // a runtime folder of its own (another session, a test's) is not ours to hand over to.
    std::vector<RunningApp> others;
    std::optional<RunningApp> holder;
    if (ownID && !env.isTestHost && env.takeInstanceLock) {
        std::optional<int32_t> holderPid = env.takeInstanceLock();
        std::optional<RunningProcess> p = holderPid ? RunningInstances::process(*holderPid) : std::nullopt;
        if (holderPid && !p) {
            // Gone between the lock and its process entry, or out of this process's sight (a
            // sandbox): ask once more, and a lock still held is still the running copy.
            holderPid = env.takeInstanceLock();
            if (holderPid) p = RunningInstances::process(*holderPid);
        }
        if (holderPid) {
            holder = p ? RunningApp{p->pid, ownID, p->launchDate, p->isTerminated, buildOf(p->executable)}
                       : RunningApp{*holderPid, ownID, std::nullopt, false, std::nullopt};
            others.push_back(*holder);
        }
    }

    std::optional<QString> marker;
    QFile f(env.markerPath);
    if (f.open(QIODevice::ReadOnly)) marker = QString::fromUtf8(f.readAll());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto window = std::chrono::duration_cast<milliseconds>(waitWindow);
    HandOver decision = decide(own, others, ownID, env.isTestHost, marker, now, window);
    if (decision.kind == HandOver::Case::goOn && holder) {
        // The lock decides which copy runs: one started a moment earlier that lost the race for
        // it hands over all the same, or two copies would run side by side.
        Logger::general().info("The instance lock is held by pid {}, whichever copy started first — handing over to it",
                               holder->pid);
        decision = handOverTo(*holder, marker, now, window);
    }
    switch (decision.kind) {
    case HandOver::Case::goOn: return;
    case HandOver::Case::quit:
        Logger::general().info("Another instance is running (pid {}) — activating it and quitting (#761)",
                               decision.app.pid);
        env.activate(decision.app);
        env.exitProcess(0);
        return;
    case HandOver::Case::waitForQuit: {
        Logger::general().info("Another instance is quitting (pid {}) — waiting for it (#761)", decision.app.pid);
        env.activate(decision.app);
        const auto deadline = env.monotonicNow() + decision.within;
        for (;;) {
            if (!env.isAlive(decision.app.pid)) {
                Logger::general().info("The other instance quit — starting normally (#761)");
                if (const std::optional<int32_t> next = env.takeInstanceLock ? env.takeInstanceLock() : std::nullopt) {
                    // A copy started while this one waited holds the lock now: it is the running one.
                    Logger::general().info("Another instance took over meanwhile (pid {}) — activating it and quitting",
                                           *next);
                    env.activate(RunningApp{*next, ownID, std::nullopt, false, std::nullopt});
                    env.exitProcess(0);
                }
                return;
            }
            if (!(env.monotonicNow() < deadline)) {
                Logger::general().info("The other instance keeps running — quitting (#761)");
                env.exitProcess(0);
                return;
            }
            env.sleep(milliseconds(100));
        }
    }
    }
}

}  // namespace mb::SingleInstanceGuard
