/*
 * Runs real shell scripts and processes to check how LocalCLIProcess stops, probes, lists and
 * cleans up after command line tools. The stop tests write a script, start it through ChildProcess
 * and wait for a pid file from it before they stop it, so that no signal arrives before the script
 * has set its traps. Exit status and log text together show which stage of the stop ended the
 * child. The probe tests run a FakeTool and expect an empty temporary folder afterwards. The other
 * tests need no script: they use an invented process tree, a scratch folder and a fake network
 * monitor.
 */
#include "FakeTool.h"

#include "llm/accelerators/LocalCLIProcess.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "platform/process/ProcessTable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace mb {
namespace {

using namespace std::chrono_literals;

// Both texts have to match the logged messages word for word, dash included. One test expects this
// text to be absent, which would also hold if the wording had changed;
// ChildThatIgnoresBothSignalsIsKilled expects the same constant to be present and so catches a
// change.
const QString kIgnoredBoth = QStringLiteral("Local CLI ignored SIGTERM and SIGINT — sending SIGKILL");
const QString kLeftBehind = QStringLiteral("Local CLI left a child process behind — sending SIGKILL");

class StagedStopTest : public ::testing::Test {
protected:
    // The UUID in the name lets one test start several scripts without overwriting an earlier one.
    // The owner needs both permissions: execute for the launch itself, and read because /bin/sh
    // opens the file to interpret it.
    QString script(const QString& body) {
        const QString path = test::testHome() + QStringLiteral("/stop-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".sh");
        test::writeFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return path;
    }
    // The arguments reach the script as $1, $2 and so on, which is how it learns where to write
    // its pid files. PATH is set explicitly because the scripts call sleep and mv by bare name.
    std::unique_ptr<ChildProcess> start(const QString& body, const QStringList& args = {}) {
        ChildProcess::Launch launch;
        launch.executable = script(body);
        launch.arguments = args;
        launch.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
        return ChildProcess::start(launch);
    }
    QString file(const QString& name) { return test::testHome() + QLatin1Char('/') + name; }
    // Written last by a script, through a rename: its traps are set once this exists.
    static constexpr const char* kReady = "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"";
};

TEST_F(StagedStopTest, ChildThatTrapsTerminateEndsOnInterruptWithoutKill) {
    const QString ready = file(QStringLiteral("traps-term.pid"));
    // An empty trap makes the shell ignore TERM, while INT runs the exit. A shell runs a trap only
    // after its foreground command has ended, so the loop sleeps in steps of 0.05 s: one long
    // sleep could hold back the exit until the stop had moved on to SIGKILL.
    auto child = start(QStringLiteral("trap '' TERM; trap 'exit 7' INT; %1; while :; do sleep 0.05; done")
                           .arg(QLatin1String(kReady)),
                       {ready});
    ASSERT_GT(test::waitForPidFile(ready), 0);
    test::LogCapture log;
    LocalCLIProcess::stopProcess(*child, child->pid());
    EXPECT_FALSE(child->isRunning());
    // The 7 can only come from the INT trap. A child ended by SIGKILL would report 9 instead, as
    // the next test expects.
    EXPECT_EQ(child->terminationStatus(), 7);
    EXPECT_FALSE(log.contains(kIgnoredBoth));
}

TEST_F(StagedStopTest, ChildThatIgnoresBothSignalsIsKilled) {
    const QString ready = file(QStringLiteral("ignores.pid"));
    auto child = start(QStringLiteral("trap '' TERM INT; %1; while :; do sleep 0.05; done").arg(QLatin1String(kReady)),
                       {ready});
    ASSERT_GT(test::waitForPidFile(ready), 0);
    test::LogCapture log;
    LocalCLIProcess::stopProcess(*child, child->pid());
    EXPECT_FALSE(child->isRunning());
    // For a child ended by a signal the status is the signal's number, not an exit code, so a
    // script that ran "exit 9" would look the same here. The log line checked below settles which
    // it was.
    EXPECT_EQ(child->terminationStatus(), SIGKILL);
    EXPECT_TRUE(log.contains(kIgnoredBoth));
}

TEST_F(StagedStopTest, SurvivingGrandchildIsKilled) {
    const QString grandchild = file(QStringLiteral("grandchild.pid"));
    // $! is the pid of the background sleep, not of the shell. The closing wait keeps the shell
    // alive, so the sleep is still its child when the stop begins; without it the shell would end
    // at once and the sleep would pass to another parent.
    auto child = start(QStringLiteral("sleep 300 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait"), {grandchild});
    const int32_t pid = test::waitForPidFile(grandchild);
    ASSERT_GT(pid, 0);
    test::LogCapture log;
    LocalCLIProcess::stopProcess(*child, child->pid());
    EXPECT_TRUE(test::processIsGone(pid));
    EXPECT_TRUE(log.contains(kLeftBehind));
}

TEST_F(StagedStopTest, LeftoverKillSparesAProcessWithAnotherStartTimeOrParent) {
    // With exec the sleep takes over the shell's process, so the pid held here is the sleep itself
    // and nothing is left running below it. Exec changes neither pid nor start time, so the stat
    // may be read before or after it.
    auto bystander = start(QStringLiteral("exec sleep 300"));
    const auto st = ProcessTable::stat(bystander->pid());
    ASSERT_TRUE(st);
    const uint64_t hz = ProcessTable::ticksPerSecond();
    // The start time is split into whole seconds and microseconds with integer arithmetic. At 100
    // ticks per second, 12345 ticks give 123 s and 45 * 1000000 / 100 = 450000 µs. The parent is
    // this test process, because it started the bystander.
    const LocalCLIProcess::ProcessNode same{bystander->pid(), int32_t(::getpid()), st->startTicks / hz,
                                            (st->startTicks % hz) * 1000000 / hz};
    LocalCLIProcess::ProcessNode later = same;
    later.startSeconds += 1;
    LocalCLIProcess::ProcessNode elsewhere = same;
    elsewhere.parent = 2;  // no longer under the parent it was found under, nor pid 1

    // Both nodes carry the bystander's real pid and differ in one field each. The first stands for
    // a pid that was given to a newer process after the snapshot, the second for a process that
    // has moved to an unrelated parent.
    LocalCLIProcess::killLeftoverChildren({later, elsewhere}, 0);
    EXPECT_TRUE(LocalCLIProcess::waitForExit(*bystander, 0s) == false);
    // The unchanged node is the counter-check: it shows that the two nodes above were spared for
    // their differences, and not because nothing is ever killed.
    LocalCLIProcess::killLeftoverChildren({same}, 0);
    EXPECT_TRUE(LocalCLIProcess::waitForExit(*bystander, 5s));
}

TEST_F(StagedStopTest, SnapshotOfManyDescendantsStaysBounded) {
    const QString ready = file(QStringLiteral("many.pid"));
    // The ready mark's mv is a child of the script too, until the script has reaped it: the
    // snapshot waits for a second mark, written by the shell itself once mv is gone. With
    // pids wrapping round on a busy machine, mv's could sort among the first 256 and be gone
    // by the time it was looked at.
    const QString settled = file(QStringLiteral("many.settled"));
    // All 300 sleeps are direct children of the shell and have no children themselves, so the
    // expected nodes come from a single listing. The final wait keeps the shell, and with it their
    // parent pid, in place.
    auto child = start(
        QStringLiteral("i=0; while [ $i -lt 300 ]; do sleep 300 & i=$((i+1)); done; %1; echo $$ > \"$2\"; wait")
            .arg(QLatin1String(kReady)),
        {ready, settled});
    ASSERT_GT(test::waitForPidFile(settled), 0);
    const auto nodes = LocalCLIProcess::descendants(child->pid());
    EXPECT_EQ(nodes.size(), 256);  // one listing of at most 256 children
    for (const auto& n : nodes) EXPECT_EQ(n.parent, child->pid());
    LocalCLIProcess::stopProcess(*child, child->pid());
    ::killpg(child->pid(), SIGKILL);  // the 44 the snapshot could not hold
}

TEST(ProcessTreeSnapshot, StopsListingAtTheNodeLimitButKeepsTheLastListingWhole) {
    // pid 1 has 255 children (2…256); the last one listed (256) has 300, each with children of its own.
    LocalCLIProcess::ProcessTreeSource source;
    // Pid 1 gets 1 + 1 to 1 + 255, that is 2 to 256. Pid 256 has 300 children but hands out no
    // more than the limit, numbered from 256001. Any other pid has three, so pid 2 has 2001 to
    // 2003. Multiplying by 1000 keeps these ranges from overlapping.
    source.children = [](int32_t pid, int limit) {
        QList<int32_t> out;
        const int count = pid == 1 ? 255 : pid == 256 ? 300 : 3;
        const int32_t base = pid == 1 ? 1 : pid * 1000;
        for (int i = 1; i <= std::min(count, limit); ++i) out.append(base + i);
        return out;
    };
    source.stat = [](int32_t pid) { return std::optional<ProcessStat>(ProcessStat{pid, 'S', 0, 0, uint64_t(pid)}); };
    const auto nodes = LocalCLIProcess::descendants(1, source);
    // The first listing gives 255 nodes, one short of 256, so the walk goes on. It takes the last
    // one listed, 256, and adds its 256 children whole: 255 + 256 = 511. Had it gone on with pid 2
    // instead, it would have stopped at 255 + 3 = 258.
    EXPECT_EQ(nodes.size(), 511);
    EXPECT_EQ(nodes.last().parent, 256);
}

TEST(ProcessWait, ChildLeadsItsGroupAndAnEndedChildAnswersAtOnce) {
    ChildProcess::Launch launch;
    launch.executable = QStringLiteral("/bin/sleep");
    launch.arguments = {QStringLiteral("0.2")};
    auto child = ChildProcess::start(launch);
    const auto st = ProcessTable::stat(child->pid());
    ASSERT_TRUE(st);
    // A stop can reach the whole group with killpg on the child's pid only if the child leads that
    // group, as the snapshot test above does for its leftover sleeps.
    EXPECT_EQ(st->processGroup, child->pid());  // leads a group of its own
    // -1 means that the child has not ended yet. The sleep of 0.2 s leaves time to read the stat
    // and this status while it still runs.
    EXPECT_EQ(child->terminationStatus(), -1);
    ASSERT_TRUE(LocalCLIProcess::waitForExit(*child, 10s));
    // The child is gone by now, so a second wait with no time allowed has to succeed from what is
    // already known about its end.
    EXPECT_TRUE(LocalCLIProcess::waitForExit(*child, 0s));
    EXPECT_EQ(child->terminationStatus(), 0);
}

class ProbeTest : public ::testing::Test {
protected:
    test::TemporaryFolderScope temp;
    test::FakeTool tool{QStringLiteral("codex")};
    // Runs after each probe test, so the ones with overlong output, a missed deadline or a failed
    // launch must also leave no file behind. The names of any leftovers are printed on failure.
    void TearDown() override { EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(u' ').toStdString(); }
};

TEST_F(ProbeTest, ReturnsStatusAndOutputAsWritten) {
    // The doubled backslashes leave \n for the shell's printf to turn into newlines. The leading
    // spaces and the two trailing newlines would be lost if the probe trimmed its output, and exit
    // 4 shows that a failing tool still has its output returned.
    tool.install(QStringLiteral("printf '  {\"loggedIn\": true}\\n\\n'; exit 4"));
    const auto r = LocalCLIProcess::probe(tool.path(), {QStringLiteral("login")}, LocalCLIProcess::processEnvironment());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, QStringLiteral("  {\"loggedIn\": true}\n\n"));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(tool.arguments(1), QStringList{QStringLiteral("login")});
}

TEST_F(ProbeTest, OverlongOutputCountsAsUnreadable) {
    // 1048577 is 1024 * 1024 + 1, one byte over 1 MiB. The zero bytes are turned into the letter a
    // so that the output is plain text, and its length is the only thing wrong with it.
    tool.install(QStringLiteral("head -c 1048577 /dev/zero | tr '\\0' a"));
    const auto r = LocalCLIProcess::probe(tool.path(), {}, LocalCLIProcess::processEnvironment());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.isEmpty());
}

TEST_F(ProbeTest, HangingToolIsStoppedAtTheDeadline) {
    tool.install(QStringLiteral("echo started; sleep 30"));
    test::LogCapture log;
    const auto r = LocalCLIProcess::probe(tool.path(), {}, LocalCLIProcess::processEnvironment(), 300ms);
    EXPECT_EQ(r.status, -1);
    // The tool printed "started" long before the deadline, yet partial output is dropped. A caller
    // can't mistake it for a full answer.
    EXPECT_TRUE(r.output.isEmpty());
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(log.contains(QStringLiteral("Local CLI probe exceeded its deadline — terminating")));
}

TEST_F(ProbeTest, MissingExecutableIsALaunchFailure) {
    test::LogCapture log;
    const auto r = LocalCLIProcess::probe(temp.path() + QStringLiteral("/absent"), {}, {});
    EXPECT_EQ(r.status, -1);
    // Status -1 is shared with a missed deadline; timedOut is what tells the two apart.
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(log.contains(QStringLiteral("Local CLI probe failed to launch — treating as unavailable")));
}

TEST(LeftoverSweep, RemovesOnlyOurRunFoldersAndProbeFiles) {
    const QString dir = test::testHome() + QStringLiteral("/sweep");
    QDir().mkpath(dir);
    // The sweep goes by upper-case UUIDs, while toString gives lower case, hence the conversion.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString outside = test::testHome() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    test::writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    // Both folders get a subfolder and a file, so the sweep must delete recursively; removing an
    // empty directory would not be enough.
    const QStringList ours{QStringLiteral("claude-code-") + uuid, QStringLiteral("codex-") + uuid};
    for (const QString& name : ours) {
        QDir().mkpath(dir + QLatin1Char('/') + name + QStringLiteral("/cwd"));
        test::writeFile(dir + QLatin1Char('/') + name + QStringLiteral("/prompt.txt"), "spoken words");
    }
    test::writeFile(dir + QStringLiteral("/cli-probe-") + uuid + QStringLiteral(".txt"), "{}");
    // Near misses that have to stay: a tail that is no UUID, a UUID in lower case, a probe name
    // ending in .json instead of .txt, and an unrelated file.
    const QStringList others{QStringLiteral("claude-code-not-a-uuid"), QStringLiteral("codex-") + uuid.toLower(),
                             QStringLiteral("cli-probe-") + uuid + QStringLiteral(".json"), QStringLiteral("other.txt")};
    for (const QString& name : others) test::writeFile(dir + QLatin1Char('/') + name, "x");
    // A link in our form is not a run folder of ours: neither it nor its target goes.
    const QString linkName = QStringLiteral("codex-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QFile::link(outside, dir + QLatin1Char('/') + linkName);

    LocalCLIProcess::removeLeftoverRunItems(dir);
    // QDir::System also lists links whose target is missing. If the sweep removed the target by
    // mistake, the link would still show up here and the check on keep.txt would report the loss.
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QStringList expected = others + QStringList{linkName};
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.txt")));
}

TEST(NetworkSnapshot, StartsReachableAndFollowsPathReports) {
    LocalCLIProcess::NetworkSnapshot snapshot;
    EXPECT_TRUE(snapshot.isAvailable());
    auto monitor = std::make_unique<FakeNetworkPathMonitor>();
    // Ownership moves into the snapshot with start(), so this plain pointer is the test's only way
    // to send reports. It may be used only while the snapshot keeps the monitor.
    FakeNetworkPathMonitor* fake = monitor.get();
    snapshot.start(std::move(monitor));
    // Starting a monitor that has reported nothing yet must not turn the answer to unreachable.
    EXPECT_TRUE(snapshot.isAvailable());
    fake->update(false);
    EXPECT_FALSE(snapshot.isAvailable());
    fake->update(true);
    EXPECT_TRUE(snapshot.isAvailable());
}

}  // namespace
}  // namespace mb
