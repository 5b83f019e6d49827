#include "audio/AudioRecorder.h"
#include "audio/MeetingAudioBuffer.h"
#include "platform/audioengine/fakes/FakeAudioEngine.h"
#include "RecorderTestSupport.h"
#include "support/fakes/GrantedMicrophone.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace mb;
using namespace std::chrono_literals;

namespace {

// A recorder over fake engines fed with a 440 Hz tone at half scale.
class AudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::setRevealPrivate(true);  // the lines' values are private by default
        world->signal = [](uint64_t i) { return 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0)); };
        recorder = std::make_unique<AudioRecorder>(FakeAudioEngine::factory(world));
        recorder->spillDirectory = [this] { return spills.path(); };
        recorder->microphoneAuthorization = test::grantedMicrophone();
    }
    void TearDown() override {
        recorder.reset();
        Logging::setRevealPrivate(false);
    }

    std::exception_ptr start(CancellationToken token = CancellationToken()) { return test::runStart(*recorder, token); }
    template <class E> E startFailing(CancellationToken token = CancellationToken()) {
        const auto e = start(token);
        try {
            if (e) std::rethrow_exception(e);
        } catch (const E& expected) {
            return expected;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
        }
        ADD_FAILURE() << "the start did not fail";
        throw std::runtime_error("no error");
    }
    FakeAudioEngine& engine() { return *world->latest(); }
    int created() {
        std::lock_guard lock(world->mutex);
        return world->created;
    }
    static quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }

    std::shared_ptr<FakeAudioEngine::World> world = std::make_shared<FakeAudioEngine::World>();
    std::unique_ptr<AudioRecorder> recorder;
    QTemporaryDir spills;
    test::LogCapture logs;
};

}  // namespace

TEST_F(AudioRecorderTest, ColdStartProvesTheEngineAndKeepsTheHealthCheckAudio) {
    ASSERT_FALSE(start());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->isEngineRunning());
    EXPECT_EQ(created(), 1);
    EXPECT_GT(recorder->preRollByteCount(), 0);
    EXPECT_GE(recorder->lastEngineStartupSeconds(), 0.0);
    for (const char* line : {"Input: 48000Hz, 1ch", "🎙 Health check passed (attempt 1): ", "Engine started",
                             "🎙 Cold engine start: ", "🎤 VAD config: silence=6.0s, sensitivity=3.0, callback=nil",
                             "Recording started"})
        EXPECT_TRUE(logs.contains(QString::fromUtf8(line))) << line;

    QTest::qWait(100);
    const std::vector<float> soFar = recorder->currentSamples();
    EXPECT_GT(qint64(soFar.size()) * 2, recorder->preRollByteCount());  // the capture runs on
    const QByteArray wav = recorder->stopRecording();
    ASSERT_GE(wav.size(), 44 + qsizetype(soFar.size()) * 2);
    EXPECT_EQ(u32(wav, 40), quint32(wav.size() - 44));
    EXPECT_EQ(u32(wav, 24), 16000u);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recorder->isIdleReleasePending());
    EXPECT_TRUE(logs.contains("Stopped: "));

    // The converted tone: 16 kHz, half scale.
    const auto samples = AudioRecorder::floatSamples(wav.mid(44));
    double sum = 0;
    for (size_t i = 200; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    EXPECT_NEAR(std::sqrt(sum / double(samples.size() - 200)), 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioRecorderTest, AStartWithinTheIdleTimeReusesTheEngineAndBeginsEmpty) {
    ASSERT_FALSE(start());
    recorder->stopRecording();
    // What the first start built: on a busy machine the fake's first buffer can miss the
    // health check's window, and the start rightly tries a second engine.
    FakeAudioEngine* const first = world->latest();
    const int built = created();
    ASSERT_FALSE(start());
    EXPECT_EQ(created(), built);
    EXPECT_EQ(world->latest(), first);
    EXPECT_EQ(recorder->preRollByteCount(), 0);
    EXPECT_FALSE(recorder->isIdleReleasePending());
    EXPECT_TRUE(logs.contains("🎙 Engine already running, reusing"));
    int coldLines = 0;
    for (const auto& e : logs.entries("audio")) coldLines += e.message.startsWith(QString::fromUtf8("🎙 Cold engine start")) ? 1 : 0;
    EXPECT_EQ(coldLines, 1);
}

TEST_F(AudioRecorderTest, AChangedDeviceRebuildsTheEngineAndTheDefaultInputCountsAsOneDevice) {
    ASSERT_FALSE(start());  // the default input
    recorder->stopRecording();
    recorder->setSelectedDeviceID(std::nullopt);
    ASSERT_FALSE(start());
    EXPECT_EQ(created(), 1);
    recorder->stopRecording();

    recorder->setSelectedDeviceID(7);
    ASSERT_FALSE(start());
    EXPECT_EQ(created(), 2);
    EXPECT_EQ(recorder->activeDeviceID(), 7u);
    EXPECT_EQ(world->devicesSet, std::vector<AudioDeviceID>{7});
    EXPECT_TRUE(logs.contains("Set input device to 7"));
    EXPECT_TRUE(logs.contains("Engine stopped (mic released)"));
    recorder->stopRecording();

    recorder->setSelectedDeviceID(std::nullopt);  // back to the default: not the same device
    ASSERT_FALSE(start());
    EXPECT_EQ(created(), 3);
}

TEST_F(AudioRecorderTest, AnInputDeviceThatCannotBeSetLeavesTheEngineOnItsOwnDevice) {
    world->setInputDeviceStatus = AudioEngineStatus::badDevice;
    recorder->setSelectedDeviceID(9);
    ASSERT_FALSE(start());
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to set input device 9: %1").arg(AudioEngineStatus::badDevice)));
    recorder->stopRecording();

    world->hasInputUnit = false;
    recorder->setSelectedDeviceID(10);
    ASSERT_FALSE(start());
    EXPECT_EQ(world->devicesSet, std::vector<AudioDeviceID>{9});  // without an input unit nothing is set
}

TEST_F(AudioRecorderTest, AFormatWithoutRateOrChannelsFailsAtOnceWithoutRetry) {
    for (const AudioStreamFormat& format : {AudioStreamFormat{0, 1, "none"}, AudioStreamFormat{48000, 0, "none"}}) {
        world->format = format;
        const auto e = startFailing<AudioErrorException>();
        EXPECT_EQ(e.error(), AudioError::noMicrophone);
        EXPECT_EQ(audioErrorUserText(e.error()), "No microphone available — check the desktop's sound settings");
    }
    EXPECT_EQ(created(), 2);
    EXPECT_TRUE(logs.contains("🎙 INVALID input format (sampleRate=0.000000, channels=1)"));
    EXPECT_TRUE(logs.contains("Failed to ensure audio engine running: "));
    EXPECT_FALSE(logs.contains("Health check"));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_EQ(recorder->preRollByteCount(), 0);
}

TEST_F(AudioRecorderTest, AFormatNoConverterTakesFailsWithTheConverterError) {
    world->format = AudioStreamFormat{1e9, 1, "1000000000 Hz, 1 ch"};
    EXPECT_EQ(startFailing<AudioErrorException>().error(), AudioError::converterError);
    EXPECT_TRUE(logs.contains("Cannot create converter 1000000000 Hz, 1 ch → 16kHz mono"));
}

TEST_F(AudioRecorderTest, WithoutAnyTapCallTwoEnginesFailAndNothingIsLeftRunning) {
    world->feeds = false;
    EXPECT_EQ(startFailing<AudioErrorException>().error(), AudioError::noMicrophone);
    EXPECT_EQ(created(), 2);
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_FALSE(recorder->isRecording());
    for (const char* line : {"🎙 Health check FAILED (attempt 1): 0 tap callbacks in 150ms — mic not connected",
                             "🎙 Retrying engine start...",
                             "🎙 Health check FAILED (attempt 2): 0 tap callbacks in 150ms — mic not connected",
                             "🎙 Engine health check failed after 2 attempts — no audio flowing"})
        EXPECT_TRUE(logs.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(recorder->currentSamples().empty());
}

TEST_F(AudioRecorderTest, AnEngineThatDoesNotStartEndsTheStartWithItsOwnError) {
    struct Case {
        int64_t code;
        const char* line;
    };
    for (const Case c : {Case{AudioEngineStatus::noConnection,
                              "🎙 Engine start FAILED: kAudioUnitErr_NoConnection (-10877) — input node not connected to audio device. Domain: "},
                         Case{-3, "🎙 Engine start FAILED: code=-3, domain="}}) {
        world->startError = AudioEngineError{c.code, "PulseAudio", "refused"};
        const auto e = startFailing<AudioEngineStartException>();
        EXPECT_EQ(e.error().code, c.code);
        EXPECT_EQ(e.error().domain, "PulseAudio");
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.line))) << c.line;
    }
    EXPECT_EQ(created(), 2);  // no second attempt after an engine start error
    EXPECT_FALSE(recorder->hasEngine());

    world->startError.reset();  // the next build makes its own converter and works
    EXPECT_FALSE(start());
}

TEST_F(AudioRecorderTest, ThePermissionDecidesBeforeAnyEngineIsBuilt) {
    struct Case {
        MicrophoneAccess access;
        bool requestAnswer;
        std::optional<AudioError> expected;
    };
    const std::vector<Case> cases = {
        {MicrophoneAccess::denied, false, AudioError::microphoneDenied},
        {MicrophoneAccess::restricted, false, AudioError::microphoneRestricted},
        {MicrophoneAccess::needsRequest, false, AudioError::microphoneDenied},
        {MicrophoneAccess::needsRequest, true, std::nullopt},
        {MicrophoneAccess::granted, false, std::nullopt},
    };
    for (const Case& c : cases) {
        int requests = 0;
        recorder->microphoneAuthorization.access = [&] { return c.access; };
        recorder->microphoneAuthorization.request = [&]() -> QCoro::Task<bool> {
            ++requests;
            co_return c.requestAnswer;
        };
        const int before = created();
        if (c.expected) {
            EXPECT_EQ(startFailing<AudioErrorException>().error(), *c.expected);
            EXPECT_EQ(created(), before);
        } else {
            EXPECT_FALSE(start());
            EXPECT_TRUE(recorder->isRecording());
            recorder->stopRecording();
        }
        EXPECT_EQ(requests, c.access == MicrophoneAccess::needsRequest ? 1 : 0);
    }
    EXPECT_EQ(audioErrorUserText(AudioError::microphoneDenied),
              "Microphone access was denied. Open the desktop's settings to change this.");
    EXPECT_EQ(audioErrorUserText(AudioError::microphoneRestricted), "Microphone access is restricted by a system policy.");
}

TEST_F(AudioRecorderTest, AFailedPermissionCheckLeavesTheIdleReleaseScheduled) {
    recorder->idleTimeout = 0.2;
    ASSERT_FALSE(start());
    recorder->stopRecording();
    recorder->microphoneAuthorization.access = [] { return MicrophoneAccess::denied; };
    startFailing<AudioErrorException>();
    EXPECT_TRUE(recorder->isIdleReleasePending());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder->hasEngine(); }, 5000));
}

TEST_F(AudioRecorderTest, CancellingDuringTheHealthCheckTearsTheEngineDown) {
    CancellationToken token;
    QTimer::singleShot(30, [token] { token.cancel(); });
    const auto e = start(token);
    ASSERT_TRUE(e);
    EXPECT_THROW(std::rethrow_exception(e), CancellationError);
    EXPECT_TRUE(logs.contains("🎙 Health check wait interrupted ("));
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recorder->currentSamples().empty());
}

TEST_F(AudioRecorderTest, AStartDuringACaptureChangesNothing) {
    ASSERT_FALSE(start());
    engine().setFeeding(false);
    const auto before = recorder->currentSamples();
    ASSERT_FALSE(start());
    EXPECT_EQ(created(), 1);
    EXPECT_EQ(recorder->currentSamples(), before);
}

TEST_F(AudioRecorderTest, ADictationShorterThanATenthOfASecondIsDiscarded) {
    world->format = AudioStreamFormat{16000, 1, "16000 Hz, 1 ch"};  // one input frame is one captured sample
    ASSERT_FALSE(start());
    recorder->stopRecording();
    engine().setFeeding(false);  // from here on only what the test delivers
    struct Case {
        uint32_t frames;
        qsizetype imageSize;
    };
    for (const Case c : {Case{1599, 44}, Case{1600, 3244}}) {
        ASSERT_FALSE(start());  // warm: begins empty
        ASSERT_TRUE(recorder->currentSamples().empty());
        engine().deliver(c.frames);
        const QByteArray wav = recorder->stopRecording();
        ASSERT_EQ(wav.size(), c.imageSize) << c.frames;
        EXPECT_EQ(u32(wav, 4), quint32(c.imageSize - 8));
    }
    EXPECT_TRUE(logs.contains("Too short, discarding"));
}

TEST_F(AudioRecorderTest, StopsWithoutACaptureAnswerEmptyAndDropAStraySpill) {
    const QByteArray wav = recorder->stopRecording();
    ASSERT_EQ(wav.size(), 44);
    EXPECT_EQ(u32(wav, 4), 36u);
    EXPECT_EQ(u32(wav, 40), 0u);
    EXPECT_FALSE(recorder->isIdleReleasePending());

    auto spill = std::make_shared<MeetingAudioBuffer>(spills.path(), MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));
    const QString file = spill->fileURL();
    recorder->attachMeetingBuffer(spill);
    EXPECT_EQ(recorder->mode(), RecordingMode::meeting);
    recorder->stopRecording();
    EXPECT_EQ(recorder->mode(), RecordingMode::talk);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(logs.contains("🎙 Talk stop found an unconsumed meeting spill — deleting it (#555)"));

    ASSERT_FALSE(start());
    EXPECT_EQ(recorder->stopMeetingRecording(), nullptr);  // a talk capture has no spill
    EXPECT_TRUE(logs.contains("Meeting stop called with no active meeting buffer"));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recorder->currentSamples().empty());
    EXPECT_TRUE(recorder->isIdleReleasePending());
}

TEST_F(AudioRecorderTest, ASessionSpillsExactlyWhatItCapturesFromTheHealthCheckOn) {
    recorder->setMode(RecordingMode::meeting);
    ASSERT_FALSE(start());
    const qint64 preRoll = recorder->preRollByteCount();
    ASSERT_GT(preRoll, 0);
    QTest::qWait(120);
    engine().setFeeding(false);
    const QByteArray captured = test::pcmOf(recorder->currentSamples());

    auto spill = recorder->stopMeetingRecording();
    ASSERT_TRUE(spill);
    EXPECT_EQ(recorder->mode(), RecordingMode::talk);
    EXPECT_EQ(spill->totalBytesWritten(), captured.size());
    EXPECT_EQ(test::fileBytes(spill->fileURL()), captured);
    EXPECT_TRUE(logs.contains(QStringLiteral("Meeting stopped: %1 samples spilled to disk").arg(captured.size() / 2)));
    spill->deleteFile();

    // Within the idle time a session begins with the first buffer after its start.
    world->feeds = true;
    recorder->setMode(RecordingMode::meeting);
    ASSERT_FALSE(start());
    EXPECT_EQ(recorder->preRollByteCount(), 0);
    engine().setFeeding(false);
    const QByteArray second = test::pcmOf(recorder->currentSamples());
    auto again = recorder->stopMeetingRecording();
    ASSERT_TRUE(again);
    EXPECT_EQ(test::fileBytes(again->fileURL()), second);
    again->deleteFile();
}

TEST_F(AudioRecorderTest, APromotedDictationGoesOnWithoutAGapOrARepeatedSample) {
    ASSERT_FALSE(start());
    QTest::qWait(60);
    // The session side's hand-over, while the tap keeps appending.
    auto spill = std::make_shared<MeetingAudioBuffer>(spills.path(), MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));
    const QByteArray first = test::pcmOf(recorder->currentSamples());
    spill->append(reinterpret_cast<const qint16*>(first.constData()), first.size());
    spill->synchronize();
    QTest::qWait(40);
    // From the second snapshot to the attach nothing may arrive, or the test could not tell
    // the session side's own gap from one of the recorder's.
    engine().setFeeding(false);
    const QByteArray second = test::pcmOf(recorder->currentSamples());
    ASSERT_GT(second.size(), first.size());
    const QByteArray beyond = second.mid(first.size());
    spill->append(reinterpret_cast<const qint16*>(beyond.constData()), beyond.size());
    spill->synchronize();
    recorder->attachMeetingBuffer(spill);
    world->feeds = true;
    EXPECT_TRUE(recorder->isRecording());
    QTest::qWait(100);
    engine().setFeeding(false);
    const QByteArray all = test::pcmOf(recorder->currentSamples());
    auto handed = recorder->stopMeetingRecording();
    ASSERT_EQ(handed, spill);
    EXPECT_GT(all.size(), second.size());
    EXPECT_EQ(test::fileBytes(spill->fileURL()), all);
    spill->deleteFile();
}

TEST_F(AudioRecorderTest, TheMicrophoneIsReleasedAfterTheIdleTimeUnlessAStartComesFirst) {
    recorder->idleTimeout = 0.1;
    ASSERT_FALSE(start());
    recorder->stopRecording();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder->hasEngine(); }, 5000));
    EXPECT_TRUE(logs.contains("Engine stopped (mic released)"));
    {
        std::lock_guard lock(world->mutex);
        EXPECT_EQ(world->stopped, 1);
    }

    recorder->idleTimeout = 0.3;
    ASSERT_FALSE(start());
    recorder->stopRecording();
    ASSERT_FALSE(start());  // cancels the pending release
    QTest::qWait(400);
    EXPECT_TRUE(recorder->hasEngine());
    EXPECT_EQ(created(), 2);
}

TEST_F(AudioRecorderTest, AConfigurationChangeIsReportedOnlyDuringACaptureAndTheNextStartRebuilds) {
    int reported = 0;
    recorder->setOnConfigurationChange([&] { ++reported; });
    ASSERT_FALSE(start());
    engine().triggerConfigurationChange();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reported == 1; }, 5000));
    EXPECT_TRUE(logs.contains("Configuration change detected during recording"));
    EXPECT_TRUE(recorder->isRecording());  // the owner stops the capture
    recorder->stopRecording();

    ASSERT_FALSE(start());  // the platform stopped that engine
    EXPECT_EQ(created(), 2);
    recorder->stopRecording();
    engine().triggerConfigurationChange();
    QTest::qWait(50);
    EXPECT_EQ(reported, 1);
}

TEST_F(AudioRecorderTest, LevelsReachTheCallbackOfTheEngineTheyWereBuiltWith) {
    std::atomic<int> firstCalls{0}, secondCalls{0};
    std::atomic<float> lastLevel{0};
    recorder->setOnAudioLevel([&](float level) {
        ++firstCalls;
        lastLevel = level;
    });
    ASSERT_FALSE(start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstCalls > 0; }, 5000));
    EXPECT_NEAR(lastLevel.load(), 0.5 / std::sqrt(2.0), 0.01);

    recorder->setOnAudioLevel([&](float) { ++secondCalls; });
    recorder->stopRecording();
    QTest::qWait(30);  // a buffer that was already past the check may still land
    const int atStop = firstCalls;
    QTest::qWait(100);  // warm: the tap counts but measures nothing
    EXPECT_EQ(firstCalls, atStop);
    EXPECT_GT(recorder->tapCallbacksSinceStart(), 0);
    ASSERT_FALSE(start());  // reused engine: still the first callback
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstCalls > atStop; }, 5000));
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(AudioRecorderTest, ShutdownStopsEverythingSilentlyAndLeavesTheCaptureAsItIs) {
    recorder->setMode(RecordingMode::meeting);
    ASSERT_FALSE(start());
    engine().setFeeding(false);
    const auto captured = recorder->currentSamples();
    const int linesBefore = int(logs.entries("audio").size());
    recorder->shutdown();
    EXPECT_EQ(int(logs.entries("audio").size()), linesBefore);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_EQ(recorder->mode(), RecordingMode::meeting);
    EXPECT_EQ(recorder->currentSamples(), captured);
    auto spill = recorder->stopMeetingRecording();  // still attached
    ASSERT_TRUE(spill);
    spill->deleteFile();
}
