#include "platform/audiodevices/QtAudioDeviceSystem.h"
#include "platform/audioengine/PulseAudioEngine.h"
#include "support/sound/TestSoundServer.h"

#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace mb;
using namespace mb::test;

namespace {

// Everything a tap received, gathered on the audio thread.
struct Received {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<uint32_t> lengths;
    std::atomic<int> buffers{0};
    std::atomic<bool> offMainThread{true};

    AudioEngine::Tap tap() {
        return [this](const AudioInputBuffer& b) {
            if (QThread::currentThread() == qApp->thread()) offMainThread = false;
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), b.channel0, b.channel0 + b.frameLength);
            lengths.push_back(b.frameLength);
            ++buffers;
        };
    }
    std::vector<int16_t> asInt16() {
        std::lock_guard lock(mutex);
        std::vector<int16_t> s(samples.size());
        for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(std::lrint(std::clamp(samples[i], -1.0f, 0.99997f) * 32768.0f));
        return s;
    }
};

using PulseAudioEngineTest = SoundServerTest;

std::optional<AudioDeviceID> microphoneID() {
    QtAudioDeviceRegistry::shared().refresh();
    return QtAudioDeviceRegistry::shared().idOf(SoundServer::microphoneDeviceId());
}

}  // namespace

TEST_F(PulseAudioEngineTest, DeliversWholeBuffersOfTheDevicesFormatOnTheAudioThread) {
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(SoundServer::makeTone(tone, 1000, 1.0));
    PulseAudioEngine engine;
    const AudioStreamFormat format = engine.inputFormat();
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.channelCount, 2u);
    EXPECT_FALSE(format.description.isEmpty());

    Received got;
    engine.installTap(4096, got.tap());
    engine.prepare();
    ASSERT_FALSE(engine.start());
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.buffers > 0; }, 5000)) << "no audio from the test microphone";
    ASSERT_TRUE(SoundServer::playAndWait(tone));
    QTest::qWait(300);
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    const int atStop = got.buffers;
    QTest::qWait(200);
    EXPECT_EQ(got.buffers, atStop);  // nothing after the stop

    EXPECT_TRUE(got.offMainThread);
    for (uint32_t n : got.lengths) EXPECT_EQ(n, 4096u);
    const auto s = got.asInt16();
    const auto loud = Signal::loudPart(s, 48000, 0.05);
    ASSERT_TRUE(loud) << "the tone was not captured";
    const auto [from, to] = *loud;
    EXPECT_NEAR(double(to - from) / 48000.0, 1.0, 0.03);
    EXPECT_NEAR(Signal::frequency(s, from + 480, to - 480, 48000), 1000.0, 10.0);
    EXPECT_NEAR(Signal::rms(s, from + 480, to - 480), 0.5 / std::sqrt(2.0), 0.05);
    // 24 samples a half period: a lost or doubled piece between two buffers would stand out.
    EXPECT_LT(Signal::worstCrossingIrregularity(s, from + 480, to - 480), 1.0);
}

TEST_F(PulseAudioEngineTest, PointsTheInputAtAnAttachedDeviceOnly) {
    PulseAudioEngine engine;
    EXPECT_TRUE(engine.hasInputUnit());
    EXPECT_EQ(engine.setInputDevice(987654), AudioEngineStatus::badDevice);
    const auto id = microphoneID();
    ASSERT_TRUE(id);
    EXPECT_EQ(engine.setInputDevice(*id), AudioEngineStatus::ok);
    Received got;
    engine.installTap(4096, got.tap());
    ASSERT_FALSE(engine.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.buffers > 0; }, 5000));
}

TEST_F(PulseAudioEngineTest, AnUnpluggedDeviceStopsTheEngineAndReportsOnTheMainThread) {
    // Once for an engine on the chosen device, once for one that follows the default input.
    for (const bool chosen : {true, false}) {
        PulseAudioEngine engine;
        if (chosen) {
            const auto id = microphoneID();
            ASSERT_TRUE(id);
            ASSERT_EQ(engine.setInputDevice(*id), AudioEngineStatus::ok);
        }
        Received got;
        std::atomic<int> changes{0};
        std::atomic<bool> onMain{true};
        engine.setConfigurationChangeHandler([&] {
            if (QThread::currentThread() != qApp->thread()) onMain = false;
            ++changes;
        });
        engine.installTap(4096, got.tap());
        ASSERT_FALSE(engine.start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return got.buffers > 0; }, 5000));

        ASSERT_TRUE(SoundServer::unplugMicrophone());
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 5000)) << "chosen=" << chosen;
        EXPECT_FALSE(engine.isRunning());
        EXPECT_TRUE(onMain);
        const int atChange = got.buffers;
        QTest::qWait(300);
        EXPECT_EQ(got.buffers, atChange);
        EXPECT_EQ(changes, 1);

        ASSERT_TRUE(SoundServer::plugMicrophone());
        ASSERT_TRUE(QTest::qWaitFor(SoundServer::microphoneIsDefault, 5000));
        engine.stop();  // stopping a stopped engine is harmless
    }
}

// With its microphone gone the server's default input is a monitor of what it plays: not a microphone.
TEST_F(PulseAudioEngineTest, WithoutAnyInputTheFormatIsEmptyAndTheStartFails) {
    ASSERT_TRUE(SoundServer::unplugMicrophone());
    ASSERT_TRUE(QTest::qWaitFor([] { return QMediaDevices::defaultAudioInput().isNull(); }, 5000));
    PulseAudioEngine engine;
    const AudioStreamFormat format = engine.inputFormat();
    EXPECT_EQ(format.sampleRate, 0.0);
    EXPECT_EQ(format.channelCount, 0u);
    Received got;
    engine.installTap(4096, got.tap());
    const auto error = engine.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AudioEngineStatus::noConnection);
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(PulseAudioEngineTest, AStartOnADeviceThatHasJustGoneFailsInsteadOfHanging) {
    const auto id = microphoneID();
    ASSERT_TRUE(id);
    PulseAudioEngine engine;
    ASSERT_EQ(engine.setInputDevice(*id), AudioEngineStatus::ok);
    ASSERT_TRUE(SoundServer::unplugMicrophone());
    Received got;
    engine.installTap(4096, got.tap());
    const auto error = engine.start();
    ASSERT_TRUE(error);
    EXPECT_FALSE(engine.isRunning());
}
