#include "app/SingleInstanceGuard.h"
#include "app/AppTerminationGate.h"
#include "platform/instances/RunningInstances.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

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
int runGuardInChild(const std::optional<QString>& marker, int aliveChecksBeforeExit, bool fakeClockPastDeadline,
                    bool ownRuntimeFolder = false) {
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
    EXPECT_EQ(runGuardInChild(ourMarker, 1 << 30, true), 10) << "gives up when the older copy outlives the hold";
    EXPECT_EQ(runGuardInChild(std::nullopt, 0, false, true), 3)
        << "the same executable with a runtime folder of its own is another session's copy: it starts";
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
