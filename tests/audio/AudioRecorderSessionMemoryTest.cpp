// How much of a long capture the recorder holds in memory, over a fake engine fed by hand.
#include "audio/AudioRecorder.h"
#include "audio/MeetingAudioBuffer.h"
#include "platform/audioengine/fakes/FakeAudioEngine.h"
#include "RecorderTestSupport.h"
#include "support/fakes/GrantedMicrophone.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;

namespace {

TEST(AudioRecorderSessionMemory, ASessionKeepsItsLatestMinutesInMemoryAndEverythingInItsSpill) {
    const struct {
        RecordingMode mode;
        int seconds;
    } cases[] = {
        {RecordingMode::meeting, 150},  // past twice what a session keeps
        {RecordingMode::talk, 150},     // a dictation is read whole by the dictation side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode == RecordingMode::meeting ? "session" : "dictation");
        QTemporaryDir spills;
        auto world = std::make_shared<FakeAudioEngine::World>();
        world->format = {16000, 1, QStringLiteral("16000 Hz, 1 ch, float32le")};  // no resampling
        world->signal = [](uint64_t i) { return float(int32_t(uint32_t(i * 2654435761u)) >> 8) / float(1 << 24) * 0.6f; };
        AudioRecorder recorder(FakeAudioEngine::factory(world));
        recorder.spillDirectory = [&] { return spills.path(); };
        recorder.microphoneAuthorization = test::grantedMicrophone();
        recorder.setMode(c.mode);
        ASSERT_FALSE(test::runStart(recorder));
        FakeAudioEngine& engine = *world->latest();
        engine.setFeeding(false);
        const qsizetype preRoll = recorder.capturedPCM().size();
        for (int s = 0; s < c.seconds; ++s) engine.deliver(16000);
        const qsizetype fed = qsizetype(c.seconds) * 32000;
        const QByteArray held = recorder.capturedPCM();

        if (c.mode == RecordingMode::talk) {
            EXPECT_EQ(held.size(), preRoll + fed);
            recorder.stopRecording();
            continue;
        }
        auto spill = recorder.stopMeetingRecording();
        ASSERT_TRUE(spill);
        const QByteArray file = test::fileBytes(spill->fileURL());
        EXPECT_EQ(file.size(), preRoll + fed);
        EXPECT_GE(held.size(), AudioRecorder::sessionBufferBytes);
        EXPECT_LE(held.size(), 2 * AudioRecorder::sessionBufferBytes);
        EXPECT_TRUE(file.endsWith(held)) << "the buffer holds other audio than the spill's latest";
        spill->deleteFile();
    }
}

}  // namespace
