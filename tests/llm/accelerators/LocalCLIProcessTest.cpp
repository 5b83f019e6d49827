/*
 * Runs real shell children through the process runner to check its answer limit, trimming, prompt
 * delivery, environment, deadline, cancellation and launch failure, then checks how a tool and the
 * child's search path are found. In most runner tests a helper installs a script and waits for its
 * run to finish, so what the script recorded can be read straight after. The fixture points TMPDIR
 * at a folder of its own and expects it to be empty at the end, so a run that leaves files behind
 * fails even when its result is right. The later tests set real permission bits and count log
 * lines to see which places were refused.
 */
#include "FakeTool.h"

#include "llm/accelerators/LocalCLIProcess.h"
#include "llm/accelerators/LocalCLIProcessError.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
        // Installing clears the old records, so the latest run is call 1 even when a test runs
        // several scripts.
        tool.install(body);
        // The script finds its answer file by the "-o" in front of it. The working folder follows
        // as a plain argument.
        auto task = LocalCLIProcess::run(
            tool.path(), LocalCLIProcess::childEnvironment(env, LocalCLIProcess::searchPath(tool.path(), test::testHome())),
            QStringLiteral("the prompt"),
            [](const QString& cwd, const QString& answer) { return QStringList{QStringLiteral("-o"), answer, cwd}; },
            timeout, QStringLiteral("claude-code"), discards, token);
        return test::runTask(task);
    }

    // TearDown runs before the members are destroyed, so the temporary folder still exists and can
    // be inspected.
    void TearDown() override { EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(u' ').toStdString(); }
};

TEST_F(LocalCLIRunnerTest, AnswerCapAcceptsExactlyTheCapAndRefusesOneByteMore) {
    // The zero bytes are turned into letters, which trimming leaves alone, so the size of the
    // result is exactly the number of bytes written.
    const LocalCLIRunResult atCap = run(QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' a"));
    EXPECT_EQ(atCap.output.size(), 1048576);
    EXPECT_EQ(atCap.status, 0);

    test::LogCapture log;
    try {
        run(QStringLiteral("head -c 1048577 /dev/zero | tr '\\0' a"));
        // Without this line a run that threw nothing would pass the test.
        FAIL() << "an answer over the cap was accepted";
    } catch (const LocalCLIProcessError& e) {
        // The error carries the size that was found, one byte above the cap of 1048576.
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
    // The full error text is 603 characters long and the last 512 are kept, which is 509 times "x"
    // and then "END".
    const QString longError = QString(600, u'x') + QStringLiteral("END");
    // A whitespace-only answer and one that is not valid UTF-8 both come back empty with status 0,
    // so the status alone does not show that there is an answer. In the third body, %.0s prints
    // nothing of its argument, so 600 numbers give 600 times "x".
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
    // The run folder is gone once the run ends, so the script looks at it while it is alive and
    // stores what it sees in the tool's own record folder.
    const LocalCLIRunResult r = run(QStringLiteral(
        "f=$(dirname \"$out\")\n"
        "stat -c '%a' \"$f\" \"$f/cwd\" \"$f/prompt.txt\" \"$f/out.txt\" \"$f/err.txt\" > \"$d/modes\"\n"
        "pwd > \"$d/pwd\"; basename \"$f\" > \"$d/name\"\n"
        "printf 'written to the answer file' > \"$out\"; echo 'standard output goes nowhere'"), 10s, true);
    // With the last argument true, standard output is dropped and only the answer file counts.
    EXPECT_EQ(r.output, QStringLiteral("written to the answer file"));
    EXPECT_EQ(tool.standardInput(1), QByteArray("the prompt"));
    // The two folders are open to their owner alone, and so are the prompt, output and error
    // files.
    EXPECT_EQ(test::readFile(tool.folder() + QStringLiteral("/modes")), QByteArray("700\n700\n600\n600\n600\n"));
    const QString name = QString::fromUtf8(test::readFile(tool.folder() + QStringLiteral("/name"))).trimmed();
    // The name is the given prefix and an upper-case UUID, with groups of 8, 4, 4, 4 and 12
    // digits, which keeps the folders of separate runs apart.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^claude-code-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    // The child works in an inner folder, apart from the prompt and output files one level up.
    EXPECT_EQ(QString::fromUtf8(test::readFile(tool.folder() + QStringLiteral("/pwd"))).trimmed(),
              temp.path() + QLatin1Char('/') + name + QStringLiteral("/cwd"));
}

TEST_F(LocalCLIRunnerTest, ChildGetsExactlyTheReducedEnvironmentAndNoOtherDescriptor) {
    // A descriptor the parent leaves inheritable must still not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 exist in the child anyway as its standard streams, so a lower number
    // would prove nothing.
    ASSERT_GE(leaky, 3);
    // The key and the caller's PATH are here to be left out, while HOME, USER and LANG should come
    // through unchanged.
    CLIEnvironment caller{{QStringLiteral("HOME"), test::testHome()},
                          {QStringLiteral("USER"), QStringLiteral("someone")},
                          {QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8")},
                          {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-secret")},
                          {QStringLiteral("PATH"), QStringLiteral("/only/in/the/callers/path:/usr/bin")}};
    // The shell looks for the same descriptor number among its own and leaves a file only if it is
    // there. The final "true" keeps the exit status at 0 when it is not.
    run(QStringLiteral("[ -e /proc/$$/fd/%1 ] && echo inherited > \"$d/fd\"; true").arg(leaky), 10s, false, caller);
    ::close(leaky);
    const QString home = test::testHome();
    // The tool lives in the home's .local/bin, so that folder comes first as the tool's own and is
    // not repeated among the fixed ones.
    const QString path = QStringList{QFileInfo(tool.path()).path(), home + QStringLiteral("/.volta/bin"),
                                     home + QStringLiteral("/.bun/bin"), QStringLiteral("/opt/homebrew/bin"),
                                     QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                     QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")}
                             .join(u':');
    QStringList env = tool.environment(1);
    // The order of the variables is not part of the rule, only the exact set.
    env.sort();
    EXPECT_EQ(env, (QStringList{QStringLiteral("HOME=") + home, QStringLiteral("LANG=de_DE.UTF-8"),
                                QStringLiteral("PATH=") + path, QStringLiteral("USER=someone")}));
    EXPECT_FALSE(QFile::exists(tool.folder() + QStringLiteral("/fd")));

    // With nothing from the caller, PATH is still set, since it is built from the tool's place and
    // the home folder.
    run(QStringLiteral("true"), 10s, false, CLIEnvironment());
    ASSERT_EQ(tool.environment(1).size(), 1);
    EXPECT_TRUE(tool.environment(1)[0].startsWith(QStringLiteral("PATH=")));
    EXPECT_FALSE(tool.environment(1)[0].contains(QStringLiteral("/only/in/the/callers/path")));
}

TEST_F(LocalCLIRunnerTest, DeadlineStopsTheChildAndKeepsWhatItWrote) {
    const LocalCLIRunResult r = run(QStringLiteral("echo partial; sleep 30"), 300ms);
    // A deadline is reported by a flag in a normal result, so the partial answer is kept. A
    // cancellation, in contrast, throws.
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.output, QStringLiteral("partial"));
    EXPECT_EQ(r.status, 15);  // ended by SIGTERM
}

TEST_F(LocalCLIRunnerTest, CancelledCallerGetsACancellationAndTheChildIsStopped) {
    CancellationToken token;
    const QString pidFile = test::testHome() + QStringLiteral("/runner.pid");
    // A file left from an earlier run would make the timer cancel before this child has started.
    QFile::remove(pidFile);
    QTimer poll;
    // The timer fires while the run is being waited for, so the cancellation arrives in the middle
    // of it and only once the child is known to be running.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFile::exists(pidFile)) token.cancel();
    });
    poll.start(10);
    // The pid is written under another name and then renamed, so a file the timer can see is
    // already complete. The 60 s limit is longer than the 30 s sleep, so the deadline cannot be
    // what ends the run.
    EXPECT_THROW(run(QStringLiteral("echo $$ > \"%1.tmp\"; mv \"%1.tmp\" \"%1\"; sleep 30").arg(pidFile), 60s, false,
                     LocalCLIProcess::processEnvironment(), token),
                 CancellationError);
    const int32_t pid = test::waitForPidFile(pidFile);
    // A pid of 0 means that the wait failed, and must not reach the check below.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::processIsGone(pid));
}

TEST_F(LocalCLIRunnerTest, LaunchFailureIsLoggedAndLeavesNoFolder) {
    test::LogCapture log;
    // Calls the runner directly, because the helper would first install a tool that works.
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
    // Error 2 is ENOENT: the file does not exist.
    EXPECT_TRUE(log.contains(QStringLiteral("Local CLI failed to launch: POSIX 2 ")));
}

TEST(LocalCLISearchPath, StartsWithTheToolsFoldersAndDropsLaterDuplicates) {
    const QString home = QStringLiteral("/home/someone");
    // /opt/homebrew/bin is missing from this list because it is the tool's own folder in the first
    // check: it moves to the front and its later place is dropped.
    const QStringList fixedTail{home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.volta/bin"),
                                home + QStringLiteral("/.bun/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                                QStringLiteral("/usr/local/bin")};
    EXPECT_EQ(LocalCLIProcess::searchPath(QStringLiteral("/opt/homebrew/bin/claude"), home),
              QStringList{QStringLiteral("/opt/homebrew/bin")} + fixedTail);

    // A link: its own folder first, then the folder it resolves to.
    const QString dir = test::testHome() + QStringLiteral("/linked");
    QDir().mkpath(dir + QStringLiteral("/real"));
    test::writeFile(dir + QStringLiteral("/real/codex"), "#!/bin/sh\n");
    QFile::link(dir + QStringLiteral("/real/codex"), dir + QStringLiteral("/codex"));
    const QStringList linked = LocalCLIProcess::searchPath(dir + QStringLiteral("/codex"), home);
    // Stops the test before the three indexed reads if the list is too short.
    ASSERT_GE(linked.size(), 3);
    EXPECT_EQ(linked[0], dir);
    // The canonical form is needed because the test home may itself be reached through a link.
    EXPECT_EQ(linked[1], QFileInfo(dir + QStringLiteral("/real")).canonicalFilePath());
    EXPECT_EQ(linked[2], home + QStringLiteral("/.local/bin"));
}

// A folder or a tool that another account can change is passed over, in the lookup and in
// the child's search path alike, and said once in the log.
class LocalCLIToolFolders : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Lives as long as the test, so refusals from every lookup in it are counted together.
    test::LogCapture log;

    QString folder(const QString& name, mode_t mode = 0755) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        // mkpath is subject to the umask, so the exact bits are set afterwards. Only the last
        // folder of a nested name gets this mode, not the parents made on the way.
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }
    QString tool(const QString& folder, const QString& name, mode_t mode = 0755) {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(test::writeFile(path, "#!/bin/sh\n"));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }
    // How often the log says that the place ending in this text is not used.
    int refusals(const QString& ending) const {
        // The text must be the end of the refused path: "/open-folder" does not match a message
        // about "/open-folder/t". Each matching entry adds 1.
        int n = 0;
        for (const LogEntry& e : log.entries(QStringLiteral("api")))
            n += e.message.contains(ending + QStringLiteral(" is not used — another account can change it"));
        return n;
    }
};

TEST_F(LocalCLIToolFolders, OnlyWhatNoOtherAccountCanChangeIsUsed) {
    const QString own = folder(QStringLiteral("own"));
    // Mode 0757 lets everybody else write and 0775 below lets the group write. The tools inside
    // both are 0755, so the folder alone is the reason for a refusal.
    const QString open = folder(QStringLiteral("open-folder"), 0757);
    const QString shared = folder(QStringLiteral("group-folder"), 0775);
    const QString loose = folder(QStringLiteral("loose-tool"));
    const QString linked = folder(QStringLiteral("link-into-open"));
    tool(own, QStringLiteral("t"));
    tool(open, QStringLiteral("t"));
    tool(shared, QStringLiteral("t"));
    // The reverse case: the folder is fine and the tool itself can be changed by others.
    tool(loose, QStringLiteral("t"), 0757);
    // The link sits in a folder with good permissions, so the refusal has to come from the place
    // it leads to.
    ASSERT_TRUE(QFile::link(open + QStringLiteral("/t"), linked + QStringLiteral("/t")));
    const QString ownTool = own + QStringLiteral("/t");
    struct Case {
        const char* what;
        QStringList folders;
        QString name;
        std::optional<QString> found;
    };
    // The refused place stands before the good one, so getting the good tool shows that the first
    // was passed over and the search went on. With refused places alone the result is empty, not
    // the least bad of them.
    std::vector<Case> cases{
        {"own folder and tool", {own}, QStringLiteral("t"), ownTool},
        {"a folder everyone can write", {open, own}, QStringLiteral("t"), ownTool},
        {"a folder its group can write", {shared, own}, QStringLiteral("t"), ownTool},
        {"a tool everyone can write", {loose, own}, QStringLiteral("t"), ownTool},
        {"a link into a folder everyone can write", {linked, own}, QStringLiteral("t"), ownTool},
        {"nothing but refused places", {open, shared, loose}, QStringLiteral("t"), std::nullopt},
        {"root's folder and tool", {QStringLiteral("/usr/bin")}, QStringLiteral("env"), QStringLiteral("/usr/bin/env")},
    };
    // Another account's folder, where this user may hand one over.
    const QString theirs = folder(QStringLiteral("theirs"));
    tool(theirs, QStringLiteral("t"));
    // Giving a folder away usually needs root, so the case is added only when the call succeeds.
    if (::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0)
        cases.push_back({"another account's folder", {theirs, own}, QStringLiteral("t"), ownTool});
    // Turns a missing result into "none", so that a failure message shows both sides as text.
    const auto shown = [](const std::optional<QString>& path) { return path.value_or(QStringLiteral("none")).toStdString(); };
    for (const Case& c : cases)
        EXPECT_EQ(shown(LocalCLIProcess::findTool(c.name, c.folders, &LocalCLIProcess::isExecutable)), shown(c.found))
            << c.what;

    // Once for each place, however often it was passed over.
    EXPECT_EQ(refusals(QStringLiteral("/open-folder")), 1);
    // This folder is met in the third case and again in the sixth, so a log line for each refusal
    // would give 2.
    EXPECT_EQ(refusals(QStringLiteral("/group-folder")), 1);
    // Here the message names the tool and not its folder, which has nothing wrong with it.
    EXPECT_EQ(refusals(QStringLiteral("/loose-tool/t")), 1);
}

TEST_F(LocalCLIToolFolders, TheChildsSearchPathHasTheUsersFoldersFirstAndNoneThatOthersCanChange) {
    const QString home = folder(QStringLiteral("user"));
    const QString local = folder(QStringLiteral("user/.local/bin"));
    // Others can write here, so this folder has to be absent from the expected list below.
    folder(QStringLiteral("user/.volta/bin"), 0757);
    const QString elsewhere = folder(QStringLiteral("elsewhere"));
    const QString codex = tool(elsewhere, QStringLiteral("codex"));
    // The folder of the tool leads, then the user's own, then the shared ones. The .bun/bin folder
    // was never created here and is still listed, so a folder that does not exist is not refused.
    const QStringList expected{elsewhere, local, home + QStringLiteral("/.bun/bin"), QStringLiteral("/opt/homebrew/bin"),
                               QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin")};
    // The second lookup must give the same path without logging the refusal again.
    for (int lookup = 0; lookup < 2; ++lookup)
        EXPECT_EQ(LocalCLIProcess::searchPath(codex, home).join(u':').toStdString(), expected.join(u':').toStdString());
    EXPECT_EQ(refusals(QStringLiteral("/user/.volta/bin")), 1);
}

}  // namespace
}  // namespace mb
