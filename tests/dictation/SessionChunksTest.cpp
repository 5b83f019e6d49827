// Chunk boundaries of a running session over the real scheduler and a real spill.
#include "TalkTestSupport.h"

#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/VADDetector.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace mb::test {
namespace {

using Reason = VADDetector::BoundaryReason;

// Waits while the main thread's event loop keeps turning, since the work under test continues
// there; a plain sleep would stall it. The condition is tested before the clock, so one already
// true returns at once. A condition that is never true makes this a fixed pause, as the calls with
// 100 ms use it.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// An engine called on the scheduler's thread: it keeps the length of every chunk it is
// given, and a call may be held or fail as the test scripts it.
class ChunkEngine : public FakeEngine {
public:
    // A default step neither waits nor fails, which is also what a call gets once the scripted
    // steps have run out.
    struct Step {
        std::shared_ptr<AsyncEvent> gate;
        bool fail = false;
    };
    void push(Step step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    // Gives a copy taken under the lock, because the test thread reads while the scheduler's
    // thread may be adding a length.
    std::vector<std::size_t> lengths() const {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString>,
                                                            std::vector<float>, CancellationToken) override {
        // The step is copied out and the lock released before the wait below. A mutex held across
        // co_await would block push() and lengths() for as long as the gate stays shut, and the
        // coroutine might resume on another thread than the one that locked it.
        Step step;
        {
            std::lock_guard lock(mutex_);
            lengths_.push_back(samples.size());
            if (!steps_.empty()) {
                step = steps_.front();
                steps_.pop_front();
            }
        }
        // The length is already recorded here, so a test can see that a held call has arrived. A
        // step with both a gate and a failure waits first, then throws.
        if (step.gate) co_await *step.gate;
        if (step.fail) throw std::runtime_error("engine failed");
        co_return std::vector<TranscribedSegment>{segment(0, 1, QStringLiteral("words"))};
    }

private:
    mutable std::mutex mutex_;
    std::deque<Step> steps_;
    std::vector<std::size_t> lengths_;
};

// A Talk harness with a meeting already recording. The engine and the spill folder are put in
// place before the start, so that the session is set up with them.
struct ChunkHarness : TalkHarness {
    ChunkHarness() {
        speechEngine = chunks;
        QDir().mkpath(dir.filePath(QStringLiteral("MeetingSpills")));
        recorder->spillFolder = dir.filePath(QStringLiteral("MeetingSpills"));
        runTask(controller->startMeetingRecording());
    }
    // The status check in endSession() lets a test end the session itself without a second stop
    // here.
    ~ChunkHarness() { endSession(); }
    std::shared_ptr<MeetingAudioBuffer> spill() const { return recorder->meetingBuffer(); }
    std::shared_ptr<ChunkedTranscriptionScheduler> scheduler() const {
        return controller->sessionCapture().meetingScheduler();
    }
    // Counts are in 16-bit samples and the spill takes bytes, hence the factor 2: 16000 samples
    // are 32000 bytes. Synchronising before returning lets a following boundary count these
    // samples as written.
    void write(const std::vector<qint16>& samples) {
        spill()->append(samples.data(), qint64(samples.size()) * 2);
        spill()->synchronize();
    }
    // The detector's callback, called as the detector calls it: from its own thread.
    void boundary(Reason reason, std::shared_ptr<ChunkedTranscriptionScheduler> of = nullptr) {
        if (!of) of = scheduler();
        QPointer<RecordingController> weak(controller.get());
        // The join covers the handler call alone. The ingest it leads to goes on afterwards, so
        // tests spin the event loop before they look at the result.
        std::thread([weak, reason, of] { RecordingController::handleSessionBoundary(weak, reason, of); }).join();
    }
    const std::optional<DetachedTask>& ingest() const { return controller->sessionCapture().meetingIngestTask(); }
    void endSession() {
        if (controller && status->status().is(AppStatus::Case::recording)) runTask(controller->stopMeetingRecording());
    }

    std::shared_ptr<ChunkEngine> chunks = std::make_shared<ChunkEngine>();
};

std::vector<qint16> level(std::size_t count, qint16 value) { return std::vector<qint16>(count, value); }

TEST(SessionChunks, TwoQuickBoundariesDrainOneAfterTheOther) {
    ChunkHarness h;
    ASSERT_TRUE(h.spill());
    LogCapture log;
    const auto held = std::make_shared<AsyncEvent>();
    h.chunks->push({held, false});
    h.write(level(16000, 1000));
    h.boundary(Reason::silence);
    ASSERT_TRUE(spinUntil([&] { return h.chunks->lengths().size() == 1; }));
    // A copy, not a reference: ingest() refers to the live slot, and the second boundary puts
    // another task there.
    const std::optional<DetachedTask> first = h.ingest();
    ASSERT_TRUE(first.has_value());

    h.write(level(16000, 2000));
    h.boundary(Reason::silence);
    ASSERT_TRUE(spinUntil([&] { return h.ingest() && h.ingest()->ended != first->ended; }));
    spinUntil([] { return false; }, 100);  // time enough for a second drain that did not wait
    EXPECT_EQ(h.chunks->lengths().size(), 1u) << "the second ingest waits for the first";
    EXPECT_FALSE(h.ingest()->hasEnded());

    held->set();
    ASSERT_TRUE(spinUntil([&] { return h.ingest()->hasEnded(); }));
    EXPECT_TRUE(first->hasEnded());
    // Offsets of 16000 and 32000 give two chunks of 16000, because the second drain begins where
    // the first one ended.
    EXPECT_EQ(h.chunks->lengths(), (std::vector<std::size_t>{16000, 16000}));
    EXPECT_TRUE(log.contains(QStringLiteral("🎙 meeting boundary (silence) @ 16000 samples")));
    EXPECT_TRUE(log.contains(QStringLiteral("🎙 meeting boundary (silence) @ 32000 samples")));
}

// A boundary counts what is on disk: audio still queued for the writer is not in it.
TEST(SessionChunks, TheOffsetIsWhatTheSpillHasWritten) {
    ChunkHarness h;
    h.write(level(8000, 1000));
    const std::vector<qint16> more(8000, 3000);
    h.spill()->append(more.data(), qint64(more.size()) * 2);  // queued, maybe not written yet
    // Read before the boundary, this is a lower bound: the writer may put more of the queued 8000
    // samples on disk before the offset is taken, but the total cannot pass 16000.
    const qint64 written = h.spill()->totalBytesWritten() / 2;
    LogCapture log;
    h.boundary(Reason::silence);
    ASSERT_TRUE(spinUntil([&] { return h.ingest() && h.ingest()->hasEnded(); }));
    const auto lines = log.entries(QStringLiteral("audio"));
    bool found = false;
    for (const auto& line : lines)
        if (line.message.startsWith(QStringLiteral("🎙 meeting boundary (silence) @ "))) {
            const qint64 at = line.message.section(u'@', 1).trimmed().section(u' ', 0, 0).toLongLong();
            EXPECT_GE(at, written);
            EXPECT_LE(at, 16000);
            // The first chunk begins at the start of the spill, so its length equals the offset: a
            // boundary at 12000 expects 12000 samples. The expectation does not go below 4800.
            EXPECT_EQ(h.chunks->lengths().front(), std::size_t(std::max<qint64>(at, 4800)));
            found = true;
        }
    EXPECT_TRUE(found);
}

// A cap boundary may move to the pause before it; a silence boundary stays where it is.
TEST(SessionChunks, AMaximumLengthBoundaryReachesTheSchedulerAsACap) {
    for (const Reason reason : {Reason::silence, Reason::maxDuration}) {
        ChunkHarness h;
        std::vector<qint16> audio;
        // Tone up to sample 48000, silence up to 56000, then tone up to 80000, where the boundary
        // is reported. A cut inside the pause must therefore give a first chunk between 48000 and
        // 56000 samples.
        for (int i = 0; i < 48000; ++i) audio.push_back(qint16(8000 * std::sin(i * 0.2)));
        audio.resize(audio.size() + 8000, 0);  // half a second of pause
        for (int i = 0; i < 24000; ++i) audio.push_back(qint16(8000 * std::sin(i * 0.2)));
        h.write(audio);
        LogCapture log;
        h.boundary(reason);
        ASSERT_TRUE(spinUntil([&] { return h.ingest() && h.ingest()->hasEnded(); }));
        ASSERT_EQ(h.chunks->lengths().size(), 1u);
        if (reason == Reason::silence) {
            EXPECT_EQ(h.chunks->lengths().front(), 80000u);
        } else {
            EXPECT_GT(h.chunks->lengths().front(), 48000u);
            EXPECT_LT(h.chunks->lengths().front(), 56000u) << "cut in the pause";
            EXPECT_TRUE(log.contains(QStringLiteral("🎙 meeting boundary (maxDuration) @ 80000 samples")));
        }
    }
}

TEST(SessionChunks, ABoundaryAfterTheStopOrFromAnotherSessionAddsNothing) {
    ChunkHarness h;
    h.write(level(16000, 1000));
    // Kept past the end of the session, so that its late boundary can be played back below.
    const auto old = h.scheduler();
    h.endSession();
    // The stop's own final drain is all that transcribes the first session.
    const std::size_t drained = h.chunks->lengths().size();
    LogCapture afterStop;
    h.boundary(Reason::silence, old);
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(afterStop.contains(QStringLiteral("meeting boundary"))) << "no spill, no line";
    EXPECT_FALSE(h.ingest().has_value());

    // A new session is running: the old session's boundary is logged and dropped.
    runTask(h.controller->startMeetingRecording());
    ASSERT_NE(h.scheduler(), old);
    h.write(level(16000, 1000));
    LogCapture other;
    h.boundary(Reason::silence, old);
    // The log line shows the boundary was handled, so the missing ingest task means it was turned
    // away, not that it has yet to arrive.
    ASSERT_TRUE(spinUntil([&] { return other.contains(QStringLiteral("meeting boundary")); }));
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(h.ingest().has_value());
    EXPECT_EQ(h.chunks->lengths().size(), drained);
}

TEST(SessionChunks, AFailedIngestLeavesItsRangeForTheNextOne) {
    ChunkHarness h;
    h.chunks->push({nullptr, true});
    LogCapture log;
    h.write(level(16000, 1000));
    h.boundary(Reason::silence);
    ASSERT_TRUE(spinUntil([&] { return h.ingest() && h.ingest()->hasEnded(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("🎙 meeting ingest failed — the segment stays pending: ")));

    h.write(level(16000, 2000));
    h.boundary(Reason::silence);
    // Three calls are expected: the one that failed, its repeat, and the new range. Waiting for
    // the count as well as the end keeps the first, already ended ingest from satisfying the
    // condition.
    ASSERT_TRUE(spinUntil([&] { return h.chunks->lengths().size() == 3 && h.ingest()->hasEnded(); }));
    EXPECT_EQ(h.chunks->lengths(), (std::vector<std::size_t>{16000, 16000, 16000})) << "the failed range again, then the new one";
    // Two successful calls give one "words" each; the failed one leaves neither text nor a gap.
    EXPECT_EQ(QString::fromStdString(runTask(h.scheduler()->assembledTranscript()).toStdString()),
              QStringLiteral("words words"));
}

}  // namespace
}  // namespace mb::test
