// A running dictation turned into a session.
#include "TalkTestSupport.h"

#include "audio/AudioRecorder.h"
#include "audio/ChunkedTranscriptionScheduler.h"
#include "platform/audioengine/fakes/FakeAudioEngine.h"
#include "support/TestSupport.h"
#include "support/fakes/GrantedMicrophone.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;

// A missing or unreadable file gives an empty object, so lookups yield 0 or an empty string and
// the field checks fail instead of crashing.
QJsonObject sideFile(const QString& audioURL) {
    QFile f(MeetingAudioBuffer::sideFileURL(audioURL));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Returns empty bytes for a file that can't be opened as well as for an empty one, so callers
// check the size before they index into the result.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the promotion writes for a sample it carries over through floats.
qint16 carried(qint16 v) {
    // Dividing by 32768 and multiplying by 32767 moves every nonzero sample one step towards zero
    // once the cast truncates: 16384 becomes 0.5, then 16383.5, then 16383, and -32768 becomes
    // -32767.
    const float f = float(v) / 32768.0f;
    return f >= 1.0f ? qint16(32767) : qint16(std::max(f, -1.0f) * 32767.0f);
}

// Adds a spill folder inside the harness's own directory, so a test can see which files a
// promotion left behind.
struct PromotionHarness : TalkHarness {
    PromotionHarness() {
        QDir().mkpath(dir.filePath(QStringLiteral("MeetingSpills")));
        recorder->spillFolder = dir.filePath(QStringLiteral("MeetingSpills"));
        // Clears the hook, so no pending reload work runs through it during these tests.
        controller->onDrainPendingReloads = {};
    }
    bool promote() { return runTask(controller->promoteToMeeting()); }
    // The folder name has to match the one the constructor hands to the recorder; with a different
    // name the list would be empty whatever the promotion did, and the refusal test would pass for
    // nothing.
    QStringList spillFiles() const {
        return QDir(dir.filePath(QStringLiteral("MeetingSpills"))).entryList({QStringLiteral("*.pcm")}, QDir::Files);
    }
};

TEST(SessionPromotion, IsRefusedWhenNoDictationRunsOrItsStopHasBegun) {
    PromotionHarness idle;
    // One capture serves all three harnesses, which works because each refusal is expected to log
    // a different text.
    LogCapture log;
    EXPECT_FALSE(idle.promote());
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: guard failed — isRecording=0, mode=talk")));

    PromotionHarness session;
    runTask(session.controller->startMeetingRecording());
    EXPECT_FALSE(session.promote());
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: guard failed — isRecording=1, mode=meeting")));

    // The stop waits for a live pass the engine holds; the microphone is still open.
    PromotionHarness stopping;
    stopping.start();
    const auto livePass = std::make_shared<AsyncEvent>();
    // The scripted pass doesn't finish until the event is set, which keeps the stop below pending
    // for as long as the test needs.
    stopping.engine->script.push_back({{}, livePass});
    stopping.recorder->samples = tone(1.5);
    stopping.advance(500ms);
    ASSERT_EQ(stopping.engine->calls.size(), 1u);
    // The task is kept rather than run to its end, so the promotion arrives while the stop is
    // under way and the recorder still reports recording in talk mode.
    auto stop = stopping.controller->stopRecording();
    ASSERT_TRUE(stopping.recorder->isRecording());
    EXPECT_FALSE(stopping.promote());
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: refused — a Talk stop is already in flight (#555)")));
    EXPECT_EQ(stopping.recorder->mode(), RecordingMode::talk);
    EXPECT_TRUE(stopping.spillFiles().isEmpty());
    // Releasing the pass and moving the clock on lets the pending stop complete before the harness
    // goes out of scope.
    livePass->set();
    stopping.advance(2000ms);
    runTask(std::move(stop));
}

TEST(SessionPromotion, TheDictationGoesOnAsASessionWithItsAudioAndStart) {
    PromotionHarness h;
    h.settings->setInputLanguage(QStringLiteral("de"));
    h.settings->setVadSensitivity(0);
    h.settings->setHotkeyToggleMode(true);
    h.settings->setVadEnabled(true);
    h.start();
    // Without a silence callback to begin with, the later check that promotion removed it would
    // prove nothing.
    ASSERT_TRUE(h.recorder->vad().hasSilenceCallback());
    ASSERT_TRUE(h.controller->streamingTask().has_value());
    // Token, generation and start time are copied now because the promotion clears the streaming
    // task and the test compares against the values from before it. The copied token still shows
    // the cancellation.
    const auto streaming = *h.controller->streamingTask();
    const quint64 generation = h.controller->talkStream().generation;
    const QDateTime started = *h.status->recordingStartTime();
    h.recorder->samples = {0.25f, -0.5f, -1.0f};
    LogCapture log;
    ASSERT_TRUE(h.promote());

    EXPECT_EQ(h.settled, 1) << "the dictation settles exactly once";
    EXPECT_EQ(h.recorder->mode(), RecordingMode::meeting);
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::meeting);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_EQ(h.status->recordingStartTime(), started);
    EXPECT_FALSE(h.recorder->vad().hasSilenceCallback()) << "a silence no longer stops the capture";
    EXPECT_FLOAT_EQ(h.recorder->vad().sensitivityMultiplier(), 2.5f);
    EXPECT_FALSE(h.controller->streamingTask().has_value());
    EXPECT_TRUE(streaming.token.isCancelled());
    EXPECT_EQ(h.controller->talkStream().generation, generation + 1);
    ASSERT_TRUE(h.controller->sessionCapture().meetingScheduler());
    EXPECT_EQ(h.formats->activeFormat().id, QStringLiteral("meeting"));

    const auto spill = h.recorder->meetingBuffer();
    ASSERT_TRUE(spill);
    // Queued writes have to reach the disk before the file is read back.
    spill->synchronize();
    const QByteArray bytes = fileBytes(spill->fileURL());
    // Three samples at two bytes each; this also guards the indexing below.
    ASSERT_EQ(bytes.size(), 6);
    const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
    EXPECT_EQ(s[0], qint16(8191));   // 0.25 × 32767, truncated
    EXPECT_EQ(s[1], qint16(-16383));
    // Full negative scale ends at -32767, not -32768, because the carried samples are scaled by
    // 32767.
    EXPECT_EQ(s[2], qint16(-32767));
    const QJsonObject side = sideFile(spill->fileURL());
    EXPECT_EQ(side.value(QStringLiteral("version")).toInt(), 2);
    // Compared in whole seconds, since Qt::ISODate text carries no milliseconds.
    EXPECT_EQ(QDateTime::fromString(side.value(QStringLiteral("startedAt")).toString(), Qt::ISODate).toSecsSinceEpoch(),
              started.toSecsSinceEpoch());
    EXPECT_EQ(side.value(QStringLiteral("language")).toString(), QStringLiteral("de"));
    EXPECT_EQ(side.value(QStringLiteral("formatID")).toString(), QStringLiteral("meeting"));
    EXPECT_EQ(side.value(QStringLiteral("sampleRate")).toInt(), 16000);
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: snapped 3 samples (0.0s)")));
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: 3 pre-promotion samples on disk")));
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: scheduler created + VAD chunk boundary wired")));
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: complete — recording continues as Meeting session capture")));

    // From here it is an ordinary session: silence and the quick cap leave it running.
    runTask(h.controller->stopCapture(CaptureStopTrigger::vadSilence));
    runTask(h.controller->stopCapture(CaptureStopTrigger::quickCap));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    runTask(h.controller->stopMeetingRecording());
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_TRUE(h.history->entries().isEmpty());
    // The session's own stop must not settle the dictation a second time.
    EXPECT_EQ(h.settled, 1);
}

// The first copy is empty: what the tap added meanwhile is written whole as the delta, and
// what it adds after the second copy goes over with the flip.
TEST(SessionPromotion, AnEmptyFirstSnapshotWritesTheWholeDelta) {
    PromotionHarness h;
    h.start();
    int copies = 0;
    // The hook runs before each copy of the samples. Each step keeps the earlier samples as a
    // prefix, as a growing recording would: nothing at the first copy, two samples at the second,
    // three at the third.
    h.recorder->beforeSnapshot = [&] {
        ++copies;
        if (copies == 2) h.recorder->samples = {0.5f, 0.5f};
        if (copies == 3) h.recorder->samples = {0.5f, 0.5f, -0.25f};
    };
    // The promotion also has to succeed with no settle callback set.
    h.controller->onTalkDictationSettled = {};
    LogCapture log;
    ASSERT_TRUE(h.promote());
    // An empty first copy skips the pre-promotion write, so its message must not appear; the two
    // samples are reported as the delta instead.
    EXPECT_FALSE(log.contains(QStringLiteral("pre-promotion samples on disk")));
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: snapped 0 samples (0.0s)")));
    EXPECT_TRUE(log.contains(QStringLiteral("⬆️ promote: +2 flush-window delta samples on disk")));
    const auto spill = h.recorder->meetingBuffer();
    spill->synchronize();
    const QByteArray bytes = fileBytes(spill->fileURL());
    ASSERT_EQ(bytes.size(), 6);
    const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
    EXPECT_EQ(s[0], qint16(16383));
    EXPECT_EQ(s[1], qint16(16383));
    // -0.25 × 32768 is -8192; had this sample gone through floats like the first two, it would
    // read -8191.
    EXPECT_EQ(s[2], qint16(-8192)) << "the last sample came with the flip, untouched";
}

TEST(SessionPromotion, TheChunkingSensitivityFollowsTheSetting) {
    // Setting 5 lies outside the three known steps and gets the same 4.0 as setting 1.
    const std::pair<int, float> cases[] = {{0, 2.5f}, {1, 4.0f}, {2, 6.0f}, {5, 4.0f}};
    for (const auto& [setting, expected] : cases) {
        PromotionHarness h;
        h.settings->setVadSensitivity(setting);
        h.start();
        ASSERT_TRUE(h.promote());
        EXPECT_FLOAT_EQ(h.recorder->vad().sensitivityMultiplier(), expected) << setting;
    }

}

// The real recorder over an engine that feeds numbered samples from its own thread all
// through the promotion: the spill is the captured sequence, no sample lost or repeated.
TEST(SessionPromotion, TheSpillHoldsEveryCapturedSampleWhileTheTapKeepsFeeding) {
    for (const bool warmAndEmpty : {false, true}) {
        auto world = std::make_shared<FakeAudioEngine::World>();
        world->format = AudioStreamFormat{16000, 1, QStringLiteral("16000 Hz, 1 ch, float32le")};
        world->feedInterval = std::chrono::milliseconds(2);
        // Sample n carries 2 + 2 × (n mod 8000): every one differs from its neighbours, and the
        // value carried through floats (one less) can never be taken for another sample's.
        world->signal = [](uint64_t n) { return float(2 + 2 * int(n % 8000)) / 32768.0f; };
        auto real = std::make_unique<AudioRecorder>(FakeAudioEngine::factory(world));
        // Taken before the move, because the harness then owns the recorder; the pointer is good
        // only while h lives.
        AudioRecorder* recorder = real.get();
        recorder->microphoneAuthorization = test::grantedMicrophone();
        TalkHarness h({}, std::move(real));
        QDir().mkpath(h.controller->spillDirectory());
        // Can be set only after the harness exists, since the folder comes from its controller.
        recorder->spillDirectory = [&h] { return h.controller->spillDirectory(); };

        h.start();
        ASSERT_EQ(h.status->status().kind(), AppStatus::Case::recording);
        if (warmAndEmpty) {
            // A second dictation within the idle time begins empty on the warm engine.
            world->latest()->setFeeding(false);
            runTask(h.controller->discardTalkCapture(h.manual.now() - std::chrono::seconds(60)));
            h.start();
            // Feeding is off across the discard and the restart, so no sample can slip in and the
            // new dictation is known to start empty.
            ASSERT_TRUE(recorder->capturedPCM().isEmpty());
            world->latest()->setFeeding(true);
        } else {
            // The feed runs on its own thread in real time, so a real sleep is needed for samples
            // to build up before the promotion.
            QThread::msleep(30);
        }
        ASSERT_TRUE(runTask(h.controller->promoteToMeeting()));
        // Gives the tap time to append samples straight to the spill after the flip.
        QThread::msleep(60);
        // Feeding stops before either side is read; otherwise a batch could land between the two
        // reads and the lengths would differ.
        world->latest()->setFeeding(false);
        const auto spill = recorder->meetingBuffer();
        ASSERT_TRUE(spill);
        spill->synchronize();
        const QByteArray captured = recorder->capturedPCM();
        const QByteArray written = fileBytes(spill->fileURL());

        // Equal lengths are asserted first because the loops below index both buffers up to the
        // same n.
        ASSERT_EQ(written.size(), captured.size()) << "warm=" << warmAndEmpty;
        const auto* c = reinterpret_cast<const qint16*>(captured.constData());
        const auto* w = reinterpret_cast<const qint16*>(written.constData());
        const qsizetype n = captured.size() / 2;
        // Finds the seam between the two ways of writing. Captured values are even and carried
        // ones odd, so a captured 4 appears as 3 before the flip and as 4 after it, and the scan
        // stops at the first untouched sample.
        qsizetype carriedPrefix = 0;
        while (carriedPrefix < n && w[carriedPrefix] == carried(c[carriedPrefix])) ++carriedPrefix;
        // Past the seam the match must be exact. A lost or repeated sample on either side of it
        // shifts the rest, and since neighbours differ, the comparison fails.
        for (qsizetype i = carriedPrefix; i < n; ++i) ASSERT_EQ(w[i], c[i]) << "sample " << i << " warm=" << warmAndEmpty;
        // If everything had been carried, the loop above would have had nothing to compare and the
        // flip would go untested.
        EXPECT_GT(n - carriedPrefix, 0) << "the tap went on appending after the flip";
        // Recorded for information only, as the seam's position depends on thread timing.
        RecordProperty(warmAndEmpty ? "warmCarried" : "coldCarried", int(carriedPrefix));

        runTask(h.controller->stopMeetingRecording());
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    }
}

}  // namespace
}  // namespace mb::test
