#include "dictation/HotkeyManager.h"
#include "platform/instances/RunningInstances.h"
#include "platform/keys/CommandLineKeyTap.h"
#include "platform/keys/CommandLineKeys.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;

namespace {

const QString program = mb::test::buildPath(u"/bin/murmurbridge");

// The running copy's side: its hand-over socket, the command-line keys and a manager over them.
struct RunningCopy {
    InstanceActivationServer server;
    HotkeyManager manager;
    std::vector<std::string> calls;

    explicit RunningCopy(bool toggle) {
        QObject::connect(&server, &InstanceActivationServer::keyRequested,
                         [](const QString& id, bool down) { CommandLineKeys::shared().deliver(id, down); });
        manager.tapFactory = [](const KeySwallowRule& rule, GlobalKeyTap::EventHandler onEvent,
                                GlobalKeyTap::DisabledHandler) -> std::unique_ptr<GlobalKeyTap> {
            return std::make_unique<CommandLineKeyTap>(CommandLineKeys::shared(), rule.keys[0], rule.keys[1],
                                                       std::move(onEvent));
        };
        manager.isTestHost = [] { return true; };
        manager.isToggleMode = toggle;
        manager.onKeyDown = [this] { calls.push_back("down"); };
        manager.onKeyUp = [this] { calls.push_back("up"); };
        manager.onMeetingKeyDown = [this] { calls.push_back("session down"); };
        manager.onMeetingKeyUp = [this] { calls.push_back("session up"); };
    }
};

// Runs the program as a second process; its exit code and what it wrote to stderr.
std::pair<int, QByteArray> runKey(const QStringList& arguments) {
    QProcess p;
    p.start(program, QStringList{QStringLiteral("--key")} + arguments);
    // The event loop keeps running, so the server side takes the line while we wait.
    QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}

}  // namespace

TEST(CommandLineKeys, ASecondProcessHandsKeysToTheRunningCopyWithoutActivatingIt) {
    if (!QFileInfo::exists(program)) GTEST_SKIP() << "needs the murmurbridge program built";
    struct Case {
        const char* name;
        bool toggle;
        std::vector<QStringList> commands;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"hold", false, {{"talk", "down"}, {"talk", "up"}}, {"down", "up"}},
        {"toggle: presses only, as GNOME's custom shortcuts send them", true,
         {{"talk", "down"}, {"talk", "down"}}, {"down", "up"}},
        {"the Session key", false, {{"session", "down"}, {"session", "up"}}, {"session down", "session up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningCopy copy(c.toggle);
        ASSERT_TRUE(copy.server.listen());
        QSignalSpy activations(&copy.server, &InstanceActivationServer::activationRequested);
        copy.manager.start();
        ASSERT_NE(copy.manager.eventTap(), nullptr);
        for (const QStringList& command : c.commands) {
            const std::size_t before = copy.calls.size();
            const auto [code, err] = runKey(command);
            EXPECT_EQ(code, 0) << err.constData();
            QTest::qWaitFor([&] { return copy.calls.size() > before; }, 5000);
        }
        EXPECT_EQ(copy.calls, c.expected);
        EXPECT_EQ(activations.count(), 0);
        copy.manager.stop();
    }
}

TEST(CommandLineKeys, BadArgumentsAndAMissingCopyEndWithAClearMessage) {
    if (!QFileInfo::exists(program)) GTEST_SKIP() << "needs the murmurbridge program built";
    for (const QStringList& bad : {QStringList{"talk", "sideways"}, QStringList{"paste", "down"}, QStringList{"talk"}}) {
        const auto [code, err] = runKey(bad);
        EXPECT_EQ(code, 2) << bad.join(' ').toStdString();
        EXPECT_TRUE(err.contains("usage: murmurbridge --key talk|session down|up"));
    }
    QFile::remove(RunningInstances::activationSocketPath());
    const auto [code, err] = runKey({"talk", "down"});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains("Murmurbridge is not running"));
}
