#include "dictation/TalkCapture.h"

#include "platform/async/AsyncEvent.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mb::test {
namespace {

using namespace std::chrono_literals;
using DeferredStop = TalkCapture::DeferredStop;

const TalkCapture::time_point t0{std::chrono::seconds(100)};

DetachedTask idleTask() { return DetachedTask{CancellationToken(), std::make_shared<AsyncEvent>()}; }

// A capture whose start has gone through.
TalkCapture recording() {
    TalkCapture talk;
    talk.begin(t0);
    talk.endStart();
    return talk;
}

TEST(TalkCapture, ABeginForgetsTheLastDictationAndRaisesTheGeneration) {
    TalkCapture talk;
    EXPECT_FALSE(talk.isTalkDictationInFlight());
    EXPECT_EQ(talk.begin(t0), 1u);
    // Everything the first dictation leaves behind.
    talk.endStart();
    talk.noteCapStop();
    talk.noteSilenceStop();
    EXPECT_TRUE(talk.takeSubstitutionWarning());
    talk.stream().confirmedSegments.push_back({0, 1, QStringLiteral("said"), {}, {}});
    talk.stream().lastConfirmedEnd = 1;
    talk.recordPass(TalkPassFacts{QStringLiteral("degraded"), QStringLiteral("partial"), ServedBy::thisMac(),
                                  QStringLiteral("OpenAI"), QStringLiteral("routed")},
                    LanguageMismatchDetector::DictationMismatch{QStringLiteral("fr"), QStringLiteral("en")});
    talk.noteKeyRelease(t0 + 100ms);
    const quint64 streamGeneration = talk.stream().generation;

    EXPECT_EQ(talk.begin(t0 + 1s), 2u);
    EXPECT_TRUE(talk.isTalkStartInFlight());
    EXPECT_TRUE(talk.isTalkDictationInFlight());
    EXPECT_EQ(talk.talkStartRequestedAt(), t0 + 1s);
    EXPECT_FALSE(talk.capTriggeredStop());
    EXPECT_FALSE(talk.talkStopWasHoldTap());
    EXPECT_FALSE(talk.didWarnQuickCopySubstitution());
    EXPECT_TRUE(talk.takeSubstitutionWarning());  // once per capture
    EXPECT_FALSE(talk.takeSubstitutionWarning());
    EXPECT_EQ(talk.lastPassFacts(), TalkPassFacts{});
    EXPECT_FALSE(talk.lastLanguageMismatch());
    EXPECT_TRUE(talk.stream().confirmedSegments.empty());
    EXPECT_EQ(talk.stream().lastConfirmedEnd, 0);
    EXPECT_EQ(talk.stream().generation, streamGeneration + 1);
}

TEST(TalkCapture, RequestsDuringTheStartAreTakenOnceAtACheckpoint) {
    struct Case {
        const char* name;
        std::vector<DeferredStop> requests;
        std::optional<DeferredStop> taken;
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"a release", {DeferredStop::stop}, DeferredStop::stop},
        {"a discard", {DeferredStop::discard}, DeferredStop::discard},
        {"a release, then a discard", {DeferredStop::stop, DeferredStop::discard}, DeferredStop::discard},
        {"a discard, then a release", {DeferredStop::discard, DeferredStop::stop}, DeferredStop::discard},
    };
    for (const Case& c : cases) {
        TalkCapture talk;
        talk.begin(t0);
        for (DeferredStop r : c.requests) talk.requestDuringStart(r);
        EXPECT_EQ(talk.stopRequestedDuringTalkStart(), !c.requests.empty()) << c.name;
        EXPECT_EQ(talk.takeDeferredStop(), c.taken) << c.name;
        EXPECT_EQ(talk.takeDeferredStop(), std::nullopt) << c.name;
        EXPECT_FALSE(talk.stopRequestedDuringTalkStart()) << c.name;
        talk.endStart();
        EXPECT_FALSE(talk.isTalkStartInFlight()) << c.name;
    }
    // A request left from the last start is gone at the next.
    TalkCapture talk;
    talk.begin(t0);
    talk.requestDuringStart(DeferredStop::discard);
    talk.begin(t0);
    EXPECT_FALSE(talk.discardRequestedDuringTalkStart());
    EXPECT_EQ(talk.takeDeferredStop(), std::nullopt);
}

TEST(TalkCapture, AReleaseSoonerThanThreeTenthsOfASecondIsAHoldTap) {
    for (const auto& [held, tap] : std::vector<std::pair<std::chrono::milliseconds, bool>>{
             {0ms, true}, {299ms, true}, {300ms, false}, {2s, false}}) {
        TalkCapture talk;
        talk.begin(t0);
        talk.noteKeyRelease(t0 + held);
        EXPECT_EQ(talk.talkStopWasHoldTap(), tap) << held.count();
        EXPECT_EQ(talk.takeHoldTap(), tap) << held.count();
        EXPECT_FALSE(talk.takeHoldTap()) << held.count();
    }
    TalkCapture never;  // no start was requested: no verdict
    never.noteKeyRelease(t0);
    EXPECT_FALSE(never.talkStopWasHoldTap());
}

TEST(TalkCapture, AStopTakesTheStreamAndTheSilenceFlagAndEndsTheCapTimer) {
    TalkCapture talk = recording();
    const DetachedTask cap = idleTask();
    talk.setQuickCapTask(cap);
    talk.stream().confirmedSegments.push_back({0, 2, QStringLiteral("kept"), {}, {}});
    talk.stream().lastConfirmedEnd = 2;
    talk.noteSilenceStop();

    EXPECT_EQ(talk.beginStop(), 1u);
    EXPECT_TRUE(talk.isTalkStopInFlight());
    EXPECT_TRUE(cap.token.isCancelled());
    EXPECT_FALSE(talk.quickRecordingCapTask());
    EXPECT_TRUE(talk.takeSilenceStop());
    EXPECT_FALSE(talk.takeSilenceStop());
    const quint64 before = talk.stream().generation;
    const TalkStreamState taken = talk.takeStream();
    EXPECT_EQ(taken.confirmedSegments.size(), 1u);
    EXPECT_EQ(taken.lastConfirmedEnd, 2);
    EXPECT_TRUE(talk.stream().confirmedSegments.empty());
    EXPECT_EQ(talk.stream().generation, before + 1);  // a pass still holding the old one is superseded
    talk.endStop();
    EXPECT_FALSE(talk.isTalkStopInFlight());
}

TEST(TalkCapture, TheDictationSettlesOnceAndANewerOneKeepsItsFlag) {
    TalkCapture talk;
    const quint64 first = talk.begin(t0);
    talk.endStart();
    const quint64 stopping = talk.beginStop();
    EXPECT_EQ(stopping, first);
    // A second dictation begins while the first stop is still out.
    talk.begin(t0 + 1s);
    EXPECT_NE(talk.talkDictationGeneration(), stopping);
    EXPECT_TRUE(talk.isTalkDictationInFlight());
    EXPECT_TRUE(talk.settle());
    EXPECT_FALSE(talk.settle());  // reported once
    EXPECT_FALSE(talk.isTalkDictationInFlight());
}

TEST(TalkCapture, ADiscardCancelsTheStreamingTaskAndTheCapTimer) {
    TalkCapture talk = recording();
    const DetachedTask streaming = idleTask();
    const DetachedTask cap = idleTask();
    talk.setStreamingTask(streaming);
    talk.setQuickCapTask(cap);
    talk.stream().lastConfirmedEnd = 4;
    talk.discard();
    EXPECT_TRUE(streaming.token.isCancelled());
    EXPECT_TRUE(cap.token.isCancelled());
    EXPECT_FALSE(talk.streamingTask());
    EXPECT_FALSE(talk.quickRecordingCapTask());
    EXPECT_EQ(talk.stream().lastConfirmedEnd, 0);
    EXPECT_TRUE(talk.isTalkDictationInFlight());  // the caller settles it

    // Arming the cap again ends the timer before it.
    const DetachedTask second = idleTask();
    const DetachedTask third = idleTask();
    talk.setQuickCapTask(second);
    talk.setQuickCapTask(third);
    EXPECT_TRUE(second.token.isCancelled());
    EXPECT_FALSE(third.token.isCancelled());
}

}  // namespace
}  // namespace mb::test
