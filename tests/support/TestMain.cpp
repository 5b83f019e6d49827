// Test main: every test binary runs with its own throw-away home folder, so no test
// reads or writes the developer's real settings, logs or models.
#include "platform/log/Logger.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// CTest stops a case after 300 s and says nothing of where it stood. A case still running
// after MB_TEST_HANG_SECONDS (270) gets the stacks of all its threads printed by gdb, and
// the process ends, so that a hang seen once in a long run can be traced.
class HangWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit HangWatchdog(int seconds) {
        watch().seconds = seconds;
        std::thread(run).detach();
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        Watch& w = watch();
        const std::lock_guard<std::mutex> lock(w.mutex);
        w.name = std::string(test.test_suite_name()) + "." + test.name();
        w.deadline = now() + int64_t(w.seconds) * 1000;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { watch().deadline = kNone; }

private:
    static constexpr int64_t kNone = INT64_MAX;
    struct Watch {
        std::mutex mutex;
        std::string name;
        int seconds = 0;
        std::atomic<int64_t> deadline{kNone};
    };
    // Never destroyed: the thread still runs while the process ends, after the listener is gone.
    static Watch& watch() {
        static Watch* w = new Watch;
        return *w;
    }
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void run() {
        Watch& w = watch();
        while (now() < w.deadline.load()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        {
            const std::lock_guard<std::mutex> lock(w.mutex);
            std::fprintf(stderr, "\n%s still runs after %d s; the stacks of its threads:\n", w.name.c_str(), w.seconds);
        }
        std::fflush(stderr);
        // posix_spawn, not fork: a thread of the hung process may hold a lock fork would need.
        const std::string pid = std::to_string(::getpid());
        const char* argv[] = {"gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        pid_t gdb = 0;
        if (posix_spawnp(&gdb, "gdb", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
            ::waitpid(gdb, nullptr, 0);
        else
            std::fprintf(stderr, "(gdb is not installed)\n");
        std::_Exit(124);
    }
};

// A cue's sound is read by Qt's sample cache on a thread of its own. When the binary ends while
// a read is under way, the cache's thread is stopped with the read's objects still held, and
// the leak check reports them. The program itself ends without that check; a case that played
// a cue just before it ended waits here for the read to finish (the sound may play on).
void letSoundsLoad() {
    const auto loading = [] {
        for (QObject* o : qApp->findChildren<QObject*>(Qt::FindDirectChildrenOnly)) {
            if (!o->inherits("QSoundEffect")) continue;
            if (o->property("status").toInt() == 1) return true;  // QSoundEffect::Loading
        }
        return false;
    };
    const QDeadlineTimer deadline(10000);
    while (loading() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/mb-test-XXXXXX"));
    if (!home.isValid()) return 2;
    const QByteArray h = home.path().toLocal8Bit();
    qputenv("MB_TEST_HOME", h);
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/config");
    qputenv("XDG_DATA_HOME", h + "/data");
    qputenv("XDG_STATE_HOME", h + "/state");
    qputenv("XDG_CACHE_HOME", h + "/cache");
    // The runtime folder holds the instance lock and the hand-over socket: a test's copy
    // must never meet the desktop's running program there.
    const QByteArray runtime = h + "/runtime";
    if (::mkdir(runtime.constData(), 0700) != 0) return 2;
    qputenv("XDG_RUNTIME_DIR", runtime);
    // No test reaches the internet: the model hub and the update feed point at a local
    // port nothing listens on, unless a test starts its own server and says otherwise.
    if (qEnvironmentVariableIsEmpty("HF_ENDPOINT")) qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    if (qEnvironmentVariableIsEmpty("MURMURBRIDGE_UPDATE_FEED"))
        qputenv("MURMURBRIDGE_UPDATE_FEED", "http://127.0.0.1:9/updates.json");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIntValue("MB_TEST_VERBOSE_LOG") != 1) mb::Logging::setStderrEnabled(false);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int hangSeconds = qEnvironmentVariableIsSet("MB_TEST_HANG_SECONDS") ? qEnvironmentVariableIntValue("MB_TEST_HANG_SECONDS") : 270;
    if (hangSeconds > 0) ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog(hangSeconds));
    const int result = RUN_ALL_TESTS();
    letSoundsLoad();
    return result;
}
