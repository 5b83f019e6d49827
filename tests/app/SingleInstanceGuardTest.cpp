#include "app/SingleInstanceGuard.h"
#include "app/AppTerminationGate.h"
#include "platform/instances/RunningInstances.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace mb;
using namespace mb::SingleInstanceGuard;
using namespace std::chrono_literals;

namespace {
const QString kID = QStringLiteral("/opt/murmurbridge/bin/murmurbridge");
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QDateTime kEarlier = kNow.addSecs(-600);

RunningApp app(int32_t pid, std::optional<QDateTime> date, std::optional<Build> build = Build::direct,
               bool terminated = false, std::optional<QString> id = kID) {
    return {pid, id, date, terminated, build};
}

QString markerAgo(int32_t pid, double secondsAgo) {
    return QStringLiteral("%1 %2").arg(pid).arg(double(kNow.toSecsSinceEpoch()) - secondsAgo, 0, 'f', 3);
}
}  // namespace

TEST(SingleInstanceGuard, DecisionTable) {
    const RunningApp own = app(200, kNow);
    struct Case {
        const char* name;
        RunningApp own;
        std::vector<RunningApp> others;
        std::optional<QString> marker;
        bool testHost;
        HandOver expected;
    };
    const RunningApp older = app(100, kEarlier);
    const Case cases[] = {
        {"no others", own, {}, {}, false, HandOver::goOn()},
        {"older copy, no marker", own, {older}, {}, false, HandOver::quit(older)},
        {"test host always goes on", own, {older}, {}, true, HandOver::goOn()},
        {"newer copy is not ours to follow", own, {app(300, kNow.addSecs(5))}, {}, false, HandOver::goOn()},
        {"equal dates: lower pid is older", own, {app(100, kNow)}, {}, false, HandOver::quit(app(100, kNow))},
        {"equal dates: higher pid goes on", app(100, kNow), {app(200, kNow)}, {}, false, HandOver::goOn()},
        {"both without dates: lower pid is older", app(200, std::nullopt), {app(100, std::nullopt)}, {}, false,
         HandOver::quit(app(100, std::nullopt))},
        {"store build ignored", own, {app(100, kEarlier, Build::appStore)}, {}, false, HandOver::goOn()},
        {"unknown build still counts", own, {app(100, kEarlier, std::nullopt)}, {}, false,
         HandOver::quit(app(100, kEarlier, std::nullopt))},
        {"terminated copy skipped", own, {app(100, kEarlier, Build::direct, true)}, {}, false, HandOver::goOn()},
        {"other identifier skipped", own, {app(100, kEarlier, Build::direct, false, QStringLiteral("/x"))}, {}, false,
         HandOver::goOn()},
        {"own pid skipped", own, {app(200, kEarlier)}, {}, false, HandOver::goOn()},
        {"marker 100 s old waits 40 s", own, {older}, markerAgo(100, 100), false, HandOver::waitForQuit(older, 40s)},
        {"marker 140 s old waits 0 s", own, {older}, markerAgo(100, 140), false, HandOver::waitForQuit(older, 0s)},
        {"marker 141 s old hands over", own, {older}, markerAgo(100, 141), false, HandOver::quit(older)},
        {"marker from the future waits the window", own, {older}, markerAgo(100, -50), false,
         HandOver::waitForQuit(older, 140s)},
        {"marker of another pid", own, {older}, markerAgo(101, 10), false, HandOver::quit(older)},
        {"marker with three pieces", own, {older}, markerAgo(100, 10) + QStringLiteral(" x"), false,
         HandOver::quit(older)},
        {"marker pid with a fraction", own, {older}, QStringLiteral("100.0 1799999990.0"), false, HandOver::quit(older)},
        {"marker split by tabs and newlines", own, {older}, QStringLiteral("\t100\n 1799999990.0\n"), false,
         HandOver::waitForQuit(older, 130s)},
        {"marker with a pid over 32 bits", own, {older}, QStringLiteral("4294967396 1799999990"), false,
         HandOver::quit(older)},
    };
    for (const Case& c : cases) {
        const HandOver got = decide(c.own, c.others, kID, c.testHost, c.marker, kNow, 140s);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_EQ(decide(own, {older}, std::nullopt, false, {}, kNow, 140s), HandOver::goOn()) << "no identifier";
}

namespace {
// Runs the guard in a child process, where the test process itself is the older copy.
// Once the older copy has quit its lock is free, unless lockTakenMeanwhile: then a third
// copy holds it (the test process's own lock stands for it).
int runGuardInChild(const std::optional<QString>& marker, int aliveChecksBeforeExit, bool fakeClockPastDeadline,
                    bool ownRuntimeFolder = false, bool lockTakenMeanwhile = false) {
    // The test process is the running copy: it holds the runtime folder's lock.
    EXPECT_EQ(InstanceLock::tryAcquire().result, InstanceLock::Result::acquired);
    const QString path = test::testHome() + QStringLiteral("/quit-hold.pid");
    QFile::remove(path);
    if (marker) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(marker->toUtf8());
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (ownRuntimeFolder) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(test::testHome() + QStringLiteral("/other-runtime")));
        QDir().mkpath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        Environment env = systemEnvironment(path, false);
        int checks = 0;
        auto clock = std::chrono::steady_clock::now();
        env.activate = [](const RunningApp&) {};
        env.isAlive = [&](int32_t) { return ++checks <= aliveChecksBeforeExit; };
        env.takeInstanceLock = [&, held = env.takeInstanceLock]() -> std::optional<int32_t> {
            if (checks > aliveChecksBeforeExit && !lockTakenMeanwhile) return std::nullopt;
            return held();
        };
        env.exitProcess = [](int code) { ::_exit(10 + code); };
        env.monotonicNow = [&] { return clock; };
        env.sleep = [&](std::chrono::milliseconds d) { clock += fakeClockPastDeadline ? d * 1000 : d; };
        run(env);
        ::_exit(3);  // start-up goes on
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(SingleInstanceGuard, RunAgainstARealOlderCopy) {
    const QString now = QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 'f', 3);
    const QString ourMarker = QStringLiteral("%1 %2").arg(::getpid()).arg(now);
    EXPECT_EQ(runGuardInChild(std::nullopt, 0, false), 10) << "hands over and exits 0";
    EXPECT_EQ(runGuardInChild(ourMarker, 3, false), 3) << "waits while the older copy quits, then starts";
    EXPECT_EQ(runGuardInChild(ourMarker, 3, false, false, true), 10)
        << "a copy that took the lock while this one waited is the running one: hands over to it";
    EXPECT_EQ(runGuardInChild(ourMarker, 1 << 30, true), 10) << "gives up when the older copy outlives the hold";
    EXPECT_EQ(runGuardInChild(std::nullopt, 0, false, true), 3)
        << "the same executable with a runtime folder of its own is another session's copy: it starts";
}

// Two copies started at nearly the same time: the one launched first can lose the race for the
// instance lock. The lock decides, so it hands over to the younger copy that holds it.
TEST(SingleInstanceGuard, ACopyThatLosesTheLockHandsOverEvenToAYoungerHolder) {
    const QByteArray runtime = QFile::encodeName(test::testHome() + QStringLiteral("/race-runtime"));
    QDir().mkpath(QFile::decodeName(runtime));
    QFile::remove(QFile::decodeName(runtime) + QStringLiteral("/murmurbridge-%1.lock").arg(::getuid()));
    int toOlder[2], fromHolder[2];
    ASSERT_EQ(::pipe(toOlder), 0);
    ASSERT_EQ(::pipe(fromHolder), 0);

    // The older copy: started first, runs its guard once the younger one holds the lock.
    const pid_t older = ::fork();
    if (older == 0) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        char c = 0;
        if (::read(toOlder[0], &c, 1) != 1) ::_exit(4);
        Environment env = systemEnvironment(test::testHome() + QStringLiteral("/race-quit-hold.pid"), false);
        env.activate = [](const RunningApp&) {};
        env.exitProcess = [](int code) { ::_exit(10 + code); };
        run(env);
        ::_exit(3);  // start-up goes on
    }
    QTest::qWait(60);  // launch dates are counted in clock ticks
    const pid_t younger = ::fork();
    if (younger == 0) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        const char c = InstanceLock::tryAcquire().result == InstanceLock::Result::acquired ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(fromHolder[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(fromHolder[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    ASSERT_EQ(::write(toOlder[1], "g", 1), 1);
    int status = 0;
    ::waitpid(older, &status, 0);
    ::kill(younger, SIGKILL);
    ::waitpid(younger, nullptr, 0);
    for (int fd : {toOlder[0], toOlder[1], fromHolder[0], fromHolder[1]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10) << "hands over and exits 0";
}

// The hand-over socket of the running copy stays where it is whatever another copy does; only
// a socket that nobody answers on (a crashed copy's) is replaced.
TEST(InstanceActivationServer, NeverTakesTheSocketOfACopyThatAnswers) {
    const QString path = RunningInstances::activationSocketPath();
    QLocalServer::removeServer(path);
    {
        InstanceActivationServer running;
        ASSERT_TRUE(running.listen());
        QSignalSpy activations(&running, &InstanceActivationServer::activationRequested);
        InstanceActivationServer second;
        EXPECT_FALSE(second.listen());
        EXPECT_TRUE(RunningInstances::requestActivation());
        EXPECT_TRUE(activations.wait(5000)) << "the running copy is still reached";
    }
    // A copy that died without closing its socket.
    const pid_t crashed = ::fork();
    if (crashed == 0) {
        InstanceActivationServer gone;
        ::_exit(gone.listen() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(crashed, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(path)) << "left behind";
    InstanceActivationServer next;
    EXPECT_TRUE(next.listen());
    QSignalSpy activations(&next, &InstanceActivationServer::activationRequested);
    EXPECT_TRUE(RunningInstances::requestActivation());
    EXPECT_TRUE(activations.wait(5000));
}

TEST(QuitHoldMarker, TextFormAndAtomicWrite) {
    EXPECT_EQ(quitHoldMarkerText(123, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC)),
              QStringLiteral("123 1700000000.0"));
    EXPECT_EQ(quitHoldMarkerText(7, QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC)),
              QStringLiteral("7 1700000000.25"));
    const QString path = test::testHome() + QStringLiteral("/support/quit-hold.pid");
    writeQuitHoldMarker(42, path, QDateTime::fromMSecsSinceEpoch(1'000, Qt::UTC));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("42 1.0"));
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    EXPECT_EQ(inFlightQuitDeadline(), 135s);
}
