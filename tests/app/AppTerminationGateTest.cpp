#include "app/AppTerminationGate.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace mb;
using namespace std::chrono_literals;

namespace {
// A gate over a fake recording controller; deadlines are collected, not timed.
struct GateRig {
    AppTerminationGate gate;
    bool resultOpen = false;
    bool closesAtOnce = false;
    bool talkBusy = false;
    int closeCalls = 0, stopCalls = 0, replies = 0;
    std::vector<bool> holdChanges;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> deadlines;

    GateRig() {
        gate.isResultOpen = [this] { return resultOpen; };
        gate.closeResults = [this] {
            ++closeCalls;
            if (closesAtOnce) resultOpen = false;
        };
        gate.isTalkBusy = [this] { return talkBusy; };
        gate.stopTalkRecording = [this] { ++stopCalls; };
        gate.onHoldChanged = [this](bool h) { holdChanges.push_back(h); };
        gate.reply = [this](bool) { ++replies; };
        gate.scheduleDeadline = [this](std::chrono::milliseconds d, std::function<void()> a) {
            deadlines.emplace_back(d, std::move(a));
        };
    }
};
using Reply = AppTerminationGate::Reply;
}  // namespace

TEST(AppTerminationGate, NothingInFlightTerminatesAtOnceWithoutHold) {
    GateRig r;
    test::LogCapture logs;
    EXPECT_EQ(r.gate.shouldTerminate(), Reply::terminateNow);
    EXPECT_TRUE(r.holdChanges.empty());
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST(AppTerminationGate, PreviewThatClosesAtOnceTerminatesNow) {
    GateRig r;
    r.resultOpen = r.closesAtOnce = true;
    EXPECT_EQ(r.gate.shouldTerminate(), Reply::terminateNow);
    EXPECT_EQ(r.closeCalls, 1);
}

TEST(AppTerminationGate, OpenPreviewHoldsTwoSecondsUntilItsCloseHook) {
    GateRig r;
    r.resultOpen = true;
    EXPECT_EQ(r.gate.shouldTerminate(), Reply::terminateLater);
    ASSERT_EQ(r.deadlines.size(), 1u);
    EXPECT_EQ(r.deadlines[0].first, 2s);
    r.resultOpen = false;
    r.gate.releaseOrResumeRelaunch();
    EXPECT_EQ(r.replies, 1);
    r.deadlines[0].second();  // a late deadline finds no hold
    EXPECT_EQ(r.replies, 1);
    EXPECT_EQ(r.holdChanges, (std::vector<bool>{true, false}));
}

TEST(AppTerminationGate, DictationInFlightStopsCaptureAndHolds135Seconds) {
    GateRig r;
    r.talkBusy = true;
    test::LogCapture logs;
    EXPECT_EQ(r.gate.shouldTerminate(), Reply::terminateLater);
    EXPECT_EQ(r.stopCalls, 1);
    ASSERT_EQ(r.deadlines.size(), 1u);
    EXPECT_EQ(r.deadlines[0].first, 135s);
    EXPECT_TRUE(logs.contains(QStringLiteral("Quit held until the dictation in flight and open results are stored (#748, #761)")));

    EXPECT_EQ(r.gate.shouldTerminate(), Reply::terminateLater);  // a second quit adds nothing
    EXPECT_EQ(r.deadlines.size(), 1u);
    EXPECT_EQ(r.holdChanges.size(), 1u);

    r.gate.releaseWhenIdle();  // still busy: nothing
    EXPECT_EQ(r.replies, 0);
    r.talkBusy = false;
    r.gate.releaseWhenIdle();
    EXPECT_EQ(r.replies, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("Quit released: History entry written")));
}

TEST(AppTerminationGate, DeadlineReleasesAStuckCapture) {
    GateRig r;
    r.talkBusy = true;
    r.gate.shouldTerminate();
    test::LogCapture logs;
    r.deadlines[0].second();
    EXPECT_EQ(r.replies, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("Quit released: deadline")));
    EXPECT_FALSE(r.gate.isHoldingTermination());
}

TEST(AppDelegate, WritesTheMarkerOnEveryQuitAndTerminatesWithoutAGate) {
    const QString path = test::testHome() + QStringLiteral("/delegate/quit-hold.pid");
    AppDelegate delegate(path);
    int terminated = 0;
    delegate.terminate = [&] { ++terminated; };
    AppTerminationGate::shared() = nullptr;
    delegate.requestQuit();
    EXPECT_EQ(terminated, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(QByteArray::number(::getpid()) + ' '));

    GateRig r;
    r.talkBusy = true;
    AppTerminationGate::shared() = &r.gate;
    r.gate.reply = [&](bool t) { delegate.replyToTerminate(t); };
    delegate.requestQuit();
    EXPECT_EQ(terminated, 1);  // held
    r.talkBusy = false;
    r.gate.releaseWhenIdle();
    EXPECT_EQ(terminated, 2);
    AppTerminationGate::shared() = nullptr;
}
