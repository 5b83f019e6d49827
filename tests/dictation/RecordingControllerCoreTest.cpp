#include "RecordingControllerFixture.h"

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace mb::test {
namespace {

using Readiness = MeetingSummaryLLMReadiness;

bool sameStatus(const AppStatus& a, const AppStatus& b) { return a.kind() == b.kind() && a.text() == b.text(); }

class RecordingControllerCore : public RecordingControllerFixture {};

TEST_F(RecordingControllerCore, ASessionFormatIsReplacedByCleanWithOneNoticePerCapture) {
    watchToasts();
    settings->setActiveFormatID(QStringLiteral("meeting"));
    EXPECT_EQ(controller->resolveDictationFormat().id, QStringLiteral("clean"));
    EXPECT_EQ(controller->resolveDictationFormat().id, QStringLiteral("clean"));
    const QString notice = QString::fromUtf8("“Session Notes” needs a session recording — used Clean instead.");
    EXPECT_EQ(toasts(), QList<QString>{notice});
    // Every Talk start lowers the flag again.
    status->setStatus(AppStatus::ready());
    runTask(controller->startRecording());
    ASSERT_TRUE(controller->isTalkDictationInFlight());
    controller->resolveDictationFormat();
    controller->resolveDictationFormat();
    EXPECT_EQ(toasts(), (QList<QString>{notice, notice}));

    settings->setActiveFormatID(QStringLiteral("email"));
    EXPECT_EQ(controller->resolveDictationFormat().id, QStringLiteral("email"));
}

TEST_F(RecordingControllerCore, ALateMicrophoneIsNoticedAboveThreeTenthsOfASecond) {
    struct Case {
        double startup;
        bool notice;
    };
    for (const Case c : {Case{0.0, false}, Case{0.3, false}, Case{0.31, true}, Case{2.5, true}}) {
        recorder->startupSeconds = c.startup;
        LogCapture log;
        const auto notice = controller->microphoneStartNotice();
        EXPECT_EQ(notice.has_value(), c.notice) << c.startup;
        if (c.notice) {
            EXPECT_EQ(*notice, QString::fromUtf8("The microphone needed a moment to start — the first words may be missing."));
            EXPECT_EQ(log.entries(QStringLiteral("audio")).size(), 1);
        }
    }
    recorder->startupSeconds = 0.31;
    LogCapture log;
    controller->microphoneStartNotice();
    EXPECT_TRUE(log.contains(QString::fromUtf8("■ stopRecording: microphone was not live for the first 310ms")));
}

TEST_F(RecordingControllerCore, TheNotReadyTextFollowsTheReadinessAndTheLoadingFlag) {
    const QString loading = QString::fromUtf8("The language model is still loading — try summarizing again in a moment.");
    const QString missing = QString::fromUtf8("No local language model loaded — download a model in Settings.");
    struct Case {
        std::optional<Readiness> readiness;
        bool llmLoading;
        QString text;
    };
    const Case cases[] = {
        {Readiness::loading(0.4, QStringLiteral("weights")), false, loading},
        {Readiness::timedOut(), false, loading},
        {Readiness::ready(), true, loading},
        {Readiness::unavailable(QStringLiteral("x")), false, missing},
        {std::nullopt, false, missing},
        {std::nullopt, true, loading},
    };
    for (const Case& c : cases) {
        status->setLlmLoading(c.llmLoading);
        EXPECT_EQ(controller->localModelNotReadyMessage(c.readiness), c.text);
    }
}

TEST_F(RecordingControllerCore, ASessionIsRecordingOnlyInMeetingModeWhileRecording) {
    status->setRecordingMode(RecordingMode::meeting);
    status->setStatus(AppStatus::recording());
    EXPECT_TRUE(controller->isSessionCaptureRecording());
    status->setStatus(AppStatus::processing());
    EXPECT_FALSE(controller->isSessionCaptureRecording());
    status->setRecordingMode(RecordingMode::talk);
    status->setStatus(AppStatus::recording());
    EXPECT_FALSE(controller->isSessionCaptureRecording());
}

TEST_F(RecordingControllerCore, PromotionMakesTheSessionFormatActive) {
    controller->selectMeetingFormatForPromotion();
    EXPECT_EQ(settings->activeFormatID(), QStringLiteral("meeting"));
    EXPECT_EQ(settings->activeFormatEngine(), Format::meeting);
    EXPECT_EQ(settings->lastSessionFormatID(), QStringLiteral("meeting"));
}

TEST_F(RecordingControllerCore, RelaysReachTheMainThreadAndOnlyTheLevelOutlivesTheController) {
    const auto level = controller->audioLevelRelay();
    const auto silence = controller->vadSilenceRelay();
    level(0.25f);
    EXPECT_EQ(status->currentAudioLevel(), 0.f);  // not before the main thread runs it
    QCoreApplication::processEvents();
    EXPECT_EQ(status->currentAudioLevel(), 0.25f);

    // From the audio thread, after the controller is gone.
    controller.reset();
    std::thread audio([&] {
        level(0.5f);
        silence();
    });
    audio.join();
    LogCapture log;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(status->currentAudioLevel(), 0.5f);
    EXPECT_FALSE(log.contains(QStringLiteral("■")));
}

TEST_F(RecordingControllerCore, ASilenceRelayStopsTheTalkCapture) {
    status->setStatus(AppStatus::ready());
    LogCapture log;
    controller->vadSilenceRelay()();
    EXPECT_FALSE(controller->talkCapture().vadTriggeredStop());
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->talkCapture().vadTriggeredStop());
}

TEST_F(RecordingControllerCore, SleepsAreBoundedBeforeTheyAreConverted) {
    struct Case {
        double seconds;
        std::chrono::nanoseconds sleeps;
    };
    const Case cases[] = {
        {1.5, 1500ms},
        {-3, 0ns},
        {std::numeric_limits<double>::quiet_NaN(), 0ns},
        {std::numeric_limits<double>::infinity(), 0ns},
        {1e300, std::chrono::seconds(qint64(AppSettings::longestDurationSeconds))},
    };
    for (const Case& c : cases) {
        const auto before = manual.now();
        bool done = false;
        auto sleeper = [&]() -> QCoro::Task<void> {
            done = co_await RecordingController::sleepSeconds(manual.clock(), c.seconds, CancellationToken());
        };
        auto running = sleeper();
        if (c.sleeps > 0ns) {
            manual.advance(c.sleeps - 1ns);
            EXPECT_FALSE(done) << c.seconds;
            manual.advance(1ns);
        }
        EXPECT_TRUE(done) << c.seconds;
        EXPECT_EQ(manual.now() - before, c.sleeps) << c.seconds;
    }
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(runTask(RecordingController::sleepSeconds(manual.clock(), 5, cancelled)));
}

}  // namespace
}  // namespace mb::test
