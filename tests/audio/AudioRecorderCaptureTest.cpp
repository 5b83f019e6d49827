// The recorder over the real capture engine, fed by the test command's private PulseAudio server.
#include "audio/AudioDeviceManager.h"
#include "audio/AudioRecorder.h"
#include "RecorderTestSupport.h"
#include "audio/MeetingAudioBuffer.h"
#include "platform/audiodevices/QtAudioDeviceSystem.h"
#include "platform/audioengine/PulseAudioEngine.h"
#include "support/TestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace mb;
using namespace mb::test;

namespace {

class RecorderCaptureTest : public SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        recorder = std::make_unique<AudioRecorder>(PulseAudioEngine::factory());
        recorder->spillDirectory = [this] { return dir.filePath("spills"); };
        QDir().mkpath(dir.filePath("spills"));
    }
    void TearDown() override {
        recorder.reset();
        SoundServerTest::TearDown();
    }

    std::exception_ptr start() { return runStart(*recorder); }

    QString tone(double frequency, double seconds) {
        const QString path = dir.filePath(QStringLiteral("tone-%1.wav").arg(frequency));
        EXPECT_TRUE(SoundServer::makeTone(path, frequency, seconds));
        return path;
    }

    // Checks a steady tone in 16 kHz captured audio: its length, pitch, level and that no piece is missing or doubled.
    static void expectTone(const QByteArray& pcm, double seconds, double frequency) {
        const auto s = Signal::samples(pcm);
        const auto loud = Signal::loudPart(s, 16000, 0.05);
        ASSERT_TRUE(loud) << "no tone in " << s.size() << " samples";
        const auto [from, to] = *loud;
        EXPECT_NEAR(double(to - from) / 16000.0, seconds, seconds * 0.03);
        const size_t a = from + 160, b = to - 160;  // off the tone's edges
        EXPECT_NEAR(Signal::frequency(s, a, b, 16000), frequency, frequency * 0.01);
        EXPECT_NEAR(Signal::rms(s, a, b), 0.5 / std::sqrt(2.0), 0.05);
        // 8 samples a half period at 1 kHz: a lost or doubled piece would throw one crossing out of line.
        EXPECT_LT(Signal::worstCrossingIrregularity(s, a, b), 0.5);
    }

    std::unique_ptr<AudioRecorder> recorder;
    LogCapture logs;
};

}  // namespace

TEST_F(RecorderCaptureTest, ADictationOfAToneComesOutAtSixteenKilohertzWhole) {
    const QString wav = tone(1000, 1.0);
    std::atomic<float> loudest{0};
    recorder->setOnAudioLevel([&](float level) { loudest = std::max(loudest.load(), level); });
    ASSERT_FALSE(start());
    EXPECT_TRUE(logs.contains("🎙 Health check passed (attempt 1)")) << "the first buffer came late";
    ASSERT_TRUE(SoundServer::playAndWait(wav));
    QTest::qWait(300);
    const QByteArray image = recorder->stopRecording();
    ASSERT_GT(image.size(), 44);
    EXPECT_EQ(image.mid(24, 4), QByteArray("\x80\x3e\x00\x00", 4));  // 16000 Hz
    expectTone(image.mid(44), 1.0, 1000);
    EXPECT_NEAR(loudest.load(), 0.5 / std::sqrt(2.0), 0.05);
}

TEST_F(RecorderCaptureTest, SpeechIsCapturedAtItsLengthAndLevel) {
    const QString speech = dir.filePath("speech.wav");
    if (!SoundServer::makeSpeech(speech, "The quick brown fox jumps over the lazy dog.")) GTEST_SKIP() << "espeak-ng is not installed";
    ASSERT_FALSE(start());
    ASSERT_TRUE(SoundServer::playAndWait(speech));
    QTest::qWait(300);
    const QByteArray image = recorder->stopRecording();
    const auto captured = Signal::samples(image.mid(44));

    QFile f(speech);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray source = f.readAll();
    const quint32 rate = qFromLittleEndian<quint32>(source.constData() + 24);
    const auto original = Signal::samples(source.mid(44));
    const auto spoken = Signal::loudPart(original, int(rate), 0.01);
    const auto heard = Signal::loudPart(captured, 16000, 0.01);
    ASSERT_TRUE(spoken && heard);
    const double spokenSeconds = double(spoken->second - spoken->first) / rate;
    const double heardSeconds = double(heard->second - heard->first) / 16000.0;
    EXPECT_NEAR(heardSeconds, spokenSeconds, 0.05);
    EXPECT_NEAR(Signal::rms(captured, heard->first, heard->second), Signal::rms(original, spoken->first, spoken->second), 0.02);
}

TEST_F(RecorderCaptureTest, APromotedDictationSpillsTheWholeToneAcrossTheHandOver) {
    const QString wav = tone(1000, 1.5);
    ASSERT_FALSE(start());
    auto player = SoundServer::play(wav);
    QTest::qWait(700);  // mid-tone
    auto spill = std::make_shared<MeetingAudioBuffer>(dir.filePath("spills"),
                                                      MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));
    const QByteArray first = pcmOf(recorder->currentSamples());
    spill->append(reinterpret_cast<const qint16*>(first.constData()), first.size());
    spill->synchronize();
    const QByteArray beyond = pcmOf(recorder->currentSamples()).mid(first.size());
    spill->append(reinterpret_cast<const qint16*>(beyond.constData()), beyond.size());
    spill->synchronize();
    // Between the second snapshot and the attach the tap may add one more buffer: the session
    // side's hand-over takes that risk, the recorder's part is not to lose or double anything after.
    recorder->attachMeetingBuffer(spill);
    player->waitForFinished(10000);
    QTest::qWait(300);
    auto handed = recorder->stopMeetingRecording();
    ASSERT_EQ(handed, spill);
    const QByteArray spilled = fileBytes(spill->fileURL());
    const auto s = Signal::samples(spilled);
    const auto loud = Signal::loudPart(s, 16000, 0.05);
    ASSERT_TRUE(loud);
    // The hand-over lies inside the tone; at most one tap buffer (1,366 samples) can have
    // arrived between the last snapshot and the attach.
    const double seconds = double(loud->second - loud->first) / 16000.0;
    EXPECT_GT(seconds, 1.5 - 0.05 - 1366.0 / 16000.0);
    EXPECT_LT(seconds, 1.5 + 0.05);
    spill->deleteFile();
}

TEST_F(RecorderCaptureTest, ASessionOnTheChosenDeviceSpillsItsCapture) {
    auto system = std::make_shared<QtAudioDeviceSystem>();
    AudioDeviceManager devices(system, QString::fromUtf8(SoundServer::microphoneDeviceId()), [](const QString&) {});
    ASSERT_TRUE(devices.selectedDeviceID());
    recorder->setSelectedDeviceID(devices.selectedDeviceID());
    recorder->setMode(RecordingMode::meeting);
    const QString wav = tone(1000, 1.0);
    ASSERT_FALSE(start());
    EXPECT_EQ(recorder->activeDeviceID(), devices.selectedDeviceID());
    ASSERT_TRUE(SoundServer::playAndWait(wav));
    QTest::qWait(300);
    auto spill = recorder->stopMeetingRecording();
    ASSERT_TRUE(spill);
    expectTone(fileBytes(spill->fileURL()), 1.0, 1000);
    spill->deleteFile();
}

TEST_F(RecorderCaptureTest, UnpluggingTheChosenDeviceMidCaptureReportsAndKeepsTheAudioSoFar) {
    auto system = std::make_shared<QtAudioDeviceSystem>();
    int disconnected = 0;
    AudioDeviceManager devices(system, QString::fromUtf8(SoundServer::microphoneDeviceId()), [](const QString&) {});
    devices.setOnSelectedDeviceDisconnected([&] { ++disconnected; });
    int configurationChanges = 0;
    recorder->setOnConfigurationChange([&] { ++configurationChanges; });
    recorder->setSelectedDeviceID(devices.selectedDeviceID());
    ASSERT_FALSE(start());
    const QString wav = tone(1000, 0.5);
    ASSERT_TRUE(SoundServer::playAndWait(wav));
    QTest::qWait(200);

    ASSERT_TRUE(SoundServer::unplugMicrophone());
    EXPECT_TRUE(QTest::qWaitFor([&] { return disconnected == 1 && configurationChanges == 1; }, 5000));
    EXPECT_FALSE(recorder->isEngineRunning());
    const QByteArray image = recorder->stopRecording();  // what the owner does on either report
    expectTone(image.mid(44), 0.5, 1000);

    // With no microphone at all the next start fails clearly, and nothing is left running.
    recorder->setSelectedDeviceID(devices.selectedDeviceID());
    const auto e = start();
    ASSERT_TRUE(e);
    try {
        std::rethrow_exception(e);
    } catch (const AudioErrorException& x) {
        EXPECT_EQ(x.error(), AudioError::noMicrophone);
    }
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_TRUE(logs.contains("🎙 INVALID input format"));
    EXPECT_EQ(disconnected, 1);
}

TEST_F(RecorderCaptureTest, AStopRightAfterAWarmStartKeepsNothingAndCrashesNothing) {
    // A loaded machine can hold this thread back for a buffer or two between the start and the
    // stop; a one-second floor keeps "right after" true while still needing the discard.
    recorder->minimumRecordingDuration = 1.0;
    ASSERT_FALSE(start());
    QTest::qWait(1200);
    recorder->stopRecording();
    ASSERT_FALSE(start());  // warm: begins empty, nothing of the first recording's 1.2 s carries over
    const QByteArray image = recorder->stopRecording();
    EXPECT_EQ(image.size(), 44);
    EXPECT_TRUE(logs.contains("Too short, discarding"));
}
