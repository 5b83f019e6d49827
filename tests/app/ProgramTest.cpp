// The built program starts, shows its status item and ends cleanly.
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace mb;

namespace {
// Starts the real program with its own home folder and waits until it is up.
struct RunningProgram {
    QProcess process;
    RunningProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = test::testHome() + QStringLiteral("/program-home");
        env.insert("HOME", home);
        env.remove("MB_TEST_HOME");  // the program under test is not a test host
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_STATE_HOME", home + "/state");
        QDir().mkpath(home + "/run");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        if (env.value("DISPLAY").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HF_ENDPOINT", "http://127.0.0.1:9");  // the engines start: no model download from the internet
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(mb::test::buildPath(u"/bin/murmurbridge"), {});
    }
    // Reads output until one of the fragments appears (or 10 s pass).
    bool waitForOutput(std::initializer_list<const char*> fragments) {
        for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
            process.waitForReadyRead(100);
            output += process.readAll();
            for (const char* f : fragments)
                if (output.contains(f)) return true;
        }
        return false;
    }
    bool waitUntilShown() { return waitForOutput({"MenuBar: status item shown"}); }
    QByteArray output;
};
}  // namespace

TEST(Program, StartsAndQuitsWithExitCodeZeroOnSigterm) {
    RunningProgram p;
    ASSERT_TRUE(p.process.waitForStarted(5000));
    ASSERT_TRUE(p.waitUntilShown()) << p.process.readAll().toStdString();
    ::kill(p.process.processId(), SIGTERM);
    ASSERT_TRUE(p.process.waitForFinished(5000));
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process.exitCode(), 0);
}

TEST(Program, SecondCopyHandsOverToTheFirstAndExitsZero) {
    RunningProgram first;
    ASSERT_TRUE(first.process.waitForStarted(5000));
    ASSERT_TRUE(first.waitUntilShown());
    RunningProgram second;
    ASSERT_TRUE(second.process.waitForFinished(10000)) << "the second copy kept running";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.process.readAll().contains("Another instance is running"));
    EXPECT_TRUE(first.waitForOutput({"bring this one to the front"}));
    EXPECT_EQ(first.process.state(), QProcess::Running);
    ::kill(first.process.processId(), SIGTERM);
    ASSERT_TRUE(first.process.waitForFinished(5000));
    EXPECT_EQ(first.process.exitCode(), 0);
}
