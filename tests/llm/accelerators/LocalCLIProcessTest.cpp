#include "FakeTool.h"

#include "llm/accelerators/LocalCLIProcess.h"
#include "llm/accelerators/LocalCLIProcessError.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace mb {
namespace {

using namespace std::chrono_literals;
using test::FakeTool;

class LocalCLIRunnerTest : public ::testing::Test {
protected:
    test::TemporaryFolderScope temp;
    FakeTool tool{QStringLiteral("claude")};

    // A run whose argument list is just the answer-file path, so a script can write there.
    LocalCLIRunResult run(const QString& body, std::chrono::nanoseconds timeout = 10s, bool discards = false,
                          CLIEnvironment env = LocalCLIProcess::processEnvironment(), CancellationToken token = {}) {
        tool.install(body);
        auto task = LocalCLIProcess::run(
            tool.path(), LocalCLIProcess::childEnvironment(env, LocalCLIProcess::searchPath(tool.path(), test::testHome())),
            QStringLiteral("the prompt"),
            [](const QString& cwd, const QString& answer) { return QStringList{QStringLiteral("-o"), answer, cwd}; },
            timeout, QStringLiteral("claude-code"), discards, token);
        return test::runTask(task);
    }

    void TearDown() override { EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(u' ').toStdString(); }
};

TEST_F(LocalCLIRunnerTest, AnswerCapAcceptsExactlyTheCapAndRefusesOneByteMore) {
    const LocalCLIRunResult atCap = run(QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' a"));
    EXPECT_EQ(atCap.output.size(), 1048576);
    EXPECT_EQ(atCap.status, 0);

    test::LogCapture log;
    try {
        run(QStringLiteral("head -c 1048577 /dev/zero | tr '\\0' a"));
        FAIL() << "an answer over the cap was accepted";
    } catch (const LocalCLIProcessError& e) {
        EXPECT_EQ(e, LocalCLIProcessError::outputTooLarge(1048577));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Local CLI output exceeded 1048576 bytes — rejected")));
}

TEST_F(LocalCLIRunnerTest, ResultCarriesTrimmedAnswerStatusAndErrorTail) {
    struct Case {
        const char* body;
        QString output;
        int status;
        QString stderrTail;
    };
    const QString longError = QString(600, u'x') + QStringLiteral("END");
    const Case cases[] = {
        {"printf '  \\n\\t \\n'", QString(), 0, QString()},
        {"printf '\\n  answer text \\n\\n'", QStringLiteral("answer text"), 0, QString()},
        {"printf 'x%.0s' $(seq 600) >&2; printf END >&2; exit 3", QString(), 3, longError.right(512)},
        {"printf '\\377\\376' ; printf 'ok' >&2", QString(), 0, QStringLiteral("ok")},  // not UTF-8
    };
    for (const Case& c : cases) {
        const LocalCLIRunResult r = run(QString::fromUtf8(c.body));
        EXPECT_EQ(r.output, c.output) << c.body;
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.stderrTail, c.stderrTail) << c.body;
        EXPECT_FALSE(r.timedOut) << c.body;
    }
}

TEST_F(LocalCLIRunnerTest, PromptArrivesOnStandardInputInAPrivateRunFolder) {
    const LocalCLIRunResult r = run(QStringLiteral(
        "f=$(dirname \"$out\")\n"
        "stat -c '%a' \"$f\" \"$f/cwd\" \"$f/prompt.txt\" \"$f/out.txt\" \"$f/err.txt\" > \"$d/modes\"\n"
        "pwd > \"$d/pwd\"; basename \"$f\" > \"$d/name\"\n"
        "printf 'written to the answer file' > \"$out\"; echo 'standard output goes nowhere'"), 10s, true);
    EXPECT_EQ(r.output, QStringLiteral("written to the answer file"));
    EXPECT_EQ(tool.standardInput(1), QByteArray("the prompt"));
    EXPECT_EQ(test::readFile(tool.folder() + QStringLiteral("/modes")), QByteArray("700\n700\n600\n600\n600\n"));
    const QString name = QString::fromUtf8(test::readFile(tool.folder() + QStringLiteral("/name"))).trimmed();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^claude-code-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    EXPECT_EQ(QString::fromUtf8(test::readFile(tool.folder() + QStringLiteral("/pwd"))).trimmed(),
              temp.path() + QLatin1Char('/') + name + QStringLiteral("/cwd"));
}

TEST_F(LocalCLIRunnerTest, ChildGetsExactlyTheReducedEnvironmentAndNoOtherDescriptor) {
    // A descriptor the parent leaves inheritable must still not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    CLIEnvironment caller{{QStringLiteral("HOME"), test::testHome()},
                          {QStringLiteral("USER"), QStringLiteral("someone")},
                          {QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8")},
                          {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-secret")},
                          {QStringLiteral("PATH"), QStringLiteral("/only/in/the/callers/path:/usr/bin")}};
    run(QStringLiteral("[ -e /proc/$$/fd/%1 ] && echo inherited > \"$d/fd\"; true").arg(leaky), 10s, false, caller);
    ::close(leaky);
    const QString home = test::testHome();
    const QString path = QStringList{QFileInfo(tool.path()).path(), QStringLiteral("/opt/homebrew/bin"),
                                     QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                     home + QStringLiteral("/.volta/bin"), home + QStringLiteral("/.bun/bin"),
                                     QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")}
                             .join(u':');
    QStringList env = tool.environment(1);
    env.sort();
    EXPECT_EQ(env, (QStringList{QStringLiteral("HOME=") + home, QStringLiteral("LANG=de_DE.UTF-8"),
                                QStringLiteral("PATH=") + path, QStringLiteral("USER=someone")}));
    EXPECT_FALSE(QFile::exists(tool.folder() + QStringLiteral("/fd")));

    run(QStringLiteral("true"), 10s, false, CLIEnvironment());
    ASSERT_EQ(tool.environment(1).size(), 1);
    EXPECT_TRUE(tool.environment(1)[0].startsWith(QStringLiteral("PATH=")));
    EXPECT_FALSE(tool.environment(1)[0].contains(QStringLiteral("/only/in/the/callers/path")));
}

TEST_F(LocalCLIRunnerTest, DeadlineStopsTheChildAndKeepsWhatItWrote) {
    const LocalCLIRunResult r = run(QStringLiteral("echo partial; sleep 30"), 300ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.output, QStringLiteral("partial"));
    EXPECT_EQ(r.status, 15);  // ended by SIGTERM
}

TEST_F(LocalCLIRunnerTest, CancelledCallerGetsACancellationAndTheChildIsStopped) {
    CancellationToken token;
    const QString pidFile = test::testHome() + QStringLiteral("/runner.pid");
    QFile::remove(pidFile);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFile::exists(pidFile)) token.cancel();
    });
    poll.start(10);
    EXPECT_THROW(run(QStringLiteral("echo $$ > \"%1.tmp\"; mv \"%1.tmp\" \"%1\"; sleep 30").arg(pidFile), 60s, false,
                     LocalCLIProcess::processEnvironment(), token),
                 CancellationError);
    const int32_t pid = test::waitForPidFile(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::processIsGone(pid));
}

TEST_F(LocalCLIRunnerTest, LaunchFailureIsLoggedAndLeavesNoFolder) {
    test::LogCapture log;
    auto task = LocalCLIProcess::run(
        temp.path() + QStringLiteral("/no-such-tool"), {}, QStringLiteral("p"),
        [](const QString&, const QString&) { return QStringList(); }, 5s, QStringLiteral("codex"), true);
    try {
        test::runTask(task);
        FAIL() << "a missing executable was started";
    } catch (const LocalCLIProcessError& e) {
        EXPECT_EQ(e.kind(), LocalCLIProcessError::Kind::launchFailed);
        EXPECT_TRUE(e.textForm().startsWith(QStringLiteral("launchFailed(")));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Local CLI failed to launch: POSIX 2 ")));
}

TEST(LocalCLISearchPath, StartsWithTheToolsFoldersAndDropsLaterDuplicates) {
    const QString home = QStringLiteral("/home/someone");
    const QStringList fixedTail{QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.volta/bin"),
                                home + QStringLiteral("/.bun/bin")};
    EXPECT_EQ(LocalCLIProcess::searchPath(QStringLiteral("/opt/homebrew/bin/claude"), home),
              QStringList{QStringLiteral("/opt/homebrew/bin")} + fixedTail);

    // A link: its own folder first, then the folder it resolves to.
    const QString dir = test::testHome() + QStringLiteral("/linked");
    QDir().mkpath(dir + QStringLiteral("/real"));
    test::writeFile(dir + QStringLiteral("/real/codex"), "#!/bin/sh\n");
    QFile::link(dir + QStringLiteral("/real/codex"), dir + QStringLiteral("/codex"));
    const QStringList linked = LocalCLIProcess::searchPath(dir + QStringLiteral("/codex"), home);
    ASSERT_GE(linked.size(), 3);
    EXPECT_EQ(linked[0], dir);
    EXPECT_EQ(linked[1], QFileInfo(dir + QStringLiteral("/real")).canonicalFilePath());
    EXPECT_EQ(linked[2], QStringLiteral("/opt/homebrew/bin"));
}

}  // namespace
}  // namespace mb
