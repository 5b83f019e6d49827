#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "AudioTestSupport.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>

using namespace mb;
using test::await;
using Engine = test::FakeTranscriptionEngine;

namespace {

const char* const kNames[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

// Chunk k of the test audio holds the constant sample k × 1000; the echo step names it.
QCoro::Task<std::vector<TranscribedSegment>> echo(const std::vector<float>& samples, CancellationToken) {
    const int k = samples.empty() ? 0 : int(std::lround(samples.front() * 32768.0f / 1000.0f));
    co_return std::vector<TranscribedSegment>{{0, 1, QString::fromLatin1(kNames[std::clamp(k, 0, 9)]), {}, {}}};
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine->defaultStep = &echo;
        scheduler.emplace(engine, std::nullopt);
    }
    void TearDown() override {
        scheduler.reset();  // before the buffer and the engine
        buffer.reset();
    }
    // Writes chunks of the given lengths; chunk k (from 1) holds the value k × 1000.
    void record(const std::vector<qint64>& lengths) {
        qint16 k = 1;
        for (qint64 n : lengths) test::appendSamples(*buffer, test::constantSamples(std::size_t(n), qint16(1000 * k++)));
        buffer->synchronize();
    }
    void boundary(qint64 offset, bool isCap = false) { await(scheduler->addBoundaries({offset}, isCap)); }
    std::vector<std::pair<float, float>> times() {
        std::vector<std::pair<float, float>> out;
        for (const auto& s : await(scheduler->finalTimedSegments())) out.emplace_back(s.start, s.end);
        return out;
    }

    QString dir = test::freshFolder(QStringLiteral("sched"));
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    std::optional<MeetingAudioBuffer> buffer{std::in_place, dir, MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc())};
    std::optional<ChunkedTranscriptionScheduler> scheduler;
};

using Times = std::vector<std::pair<float, float>>;

}  // namespace

TEST_F(SchedulerTest, ChunksAreTranscribedInOrderDuringTheRecording) {
    record({16000, 16000, 16000, 16000});
    for (qint64 offset : {16000, 32000, 48000}) {
        boundary(offset);
        await(scheduler->drainPending(*buffer));
    }
    EXPECT_EQ(engine->calls().size(), 3u);  // transcribed while recording
    EXPECT_EQ(await(scheduler->finish(*buffer, 64000)), QStringLiteral("one two three four"));
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& c : calls) EXPECT_EQ(c.size(), 16000u);
    EXPECT_EQ(times(), (Times{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    EXPECT_EQ(scheduler->droppedSegmentCount(), 0);
}

TEST_F(SchedulerTest, BoundariesNotBeyondTheLastAreIgnored) {
    record({16000, 16000});
    boundary(16000);
    boundary(16000);
    boundary(8000);
    boundary(16000, true);
    EXPECT_EQ(await(scheduler->finish(*buffer, 16000)), QStringLiteral("one"));  // the end adds no chunk
    EXPECT_EQ(engine->calls().size(), 1u);
}

TEST_F(SchedulerTest, AShortChunkIsPaddedAndKeepsItsTimes) {
    record({1000});
    EXPECT_EQ(await(scheduler->finish(*buffer, 1000)), QStringLiteral("one"));
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4800u);
    EXPECT_EQ(calls[0][999], 1000 / 32768.0f);
    EXPECT_EQ(calls[0][1000], 0.0f);
    EXPECT_EQ(times(), (Times{{0, 1000 / 16000.0f}}));
}

TEST_F(SchedulerTest, SilentAndArtefactChunksAddNothing) {
    record({16000, 16000, 16000});
    engine->script({Engine::replyText(QStringLiteral(" \n\t")), Engine::replyText(QStringLiteral("Thank you.")),
                    Engine::replyText(QStringLiteral("  real words "))});
    boundary(16000);
    boundary(32000);
    test::LogCapture capture;
    EXPECT_EQ(await(scheduler->finish(*buffer, 48000)), QStringLiteral("real words"));
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: dropped silent/hallucination segment [0..<16000]")));
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: dropped silent/hallucination segment [16000..<32000]")));
    EXPECT_EQ(times(), (Times{{2, 3}}));
}

TEST_F(SchedulerTest, WordsMoveToSessionTimes) {
    record({16000, 16000, 16000, 16000});
    const std::vector<TimedWord> words = {{QStringLiteral("hello"), 0.1f, 0.5f}, {QStringLiteral("world"), 0.6f, 1.4f}};
    engine->script({
        Engine::replyText(QStringLiteral("skip")),
        Engine::reply({{0, 1, QStringLiteral("hello world"), {}, words}}),
        Engine::reply({{0, 1, QStringLiteral("hello there"), {}, words}}),  // words that do not spell the text
        Engine::reply({{0, 0.5f, QStringLiteral("hello"), {}, std::vector<TimedWord>{words[0]}},
                       {0.5f, 1, QStringLiteral("world"), {}, std::nullopt}}),  // one segment without words
    });
    for (qint64 b : {16000, 32000, 48000}) boundary(b);
    await(scheduler->finish(*buffer, 64000));
    const auto segments = await(scheduler->finalTimedSegments());
    ASSERT_EQ(segments.size(), 4u);
    ASSERT_TRUE(segments[1].words.has_value());
    EXPECT_EQ(*segments[1].words, (std::vector<TimedWord>{{QStringLiteral("hello"), 1.1f, 1.5f},
                                                         {QStringLiteral("world"), 1.6f, 2.0f}}));  // clamped to the chunk end
    EXPECT_FALSE(segments[2].words.has_value());
    EXPECT_EQ(segments[3].text, QStringLiteral("hello world"));
    EXPECT_FALSE(segments[3].words.has_value());
    for (const auto& s : segments) EXPECT_FALSE(s.language.has_value());
}

TEST_F(SchedulerTest, ATimeOutLosesOneChunkAndTheDrainGoesOn) {
    test::FakeClock clock;
    scheduler->sleep = [&clock](std::chrono::nanoseconds d, CancellationToken t) { return clock.sleep(d, t); };
    record({16000, 16000, 16000});
    engine->script({&echo, Engine::hangPast(clock, std::chrono::seconds(61)), &echo});
    boundary(16000);
    boundary(32000);
    test::LogCapture capture;
    EXPECT_EQ(await(scheduler->finish(*buffer, 48000)), QStringLiteral("one three"));
    EXPECT_EQ(scheduler->timedOutSegmentCount(), 1);
    EXPECT_EQ(scheduler->droppedSegmentCount(), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: segment transcription TIMED OUT — audio lost, counted")));
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: audio-side loss — readErrors=0, timedOut=1, unreadable=0")));
    EXPECT_EQ(times(), (Times{{0, 1}, {2, 3}}));
}

TEST_F(SchedulerTest, AFailedDrainKeepsItsChunkForTheNextOne) {
    record({16000, 16000});
    engine->script({Engine::fail()});
    boundary(16000);
    EXPECT_THROW(await(scheduler->drainPending(*buffer)), std::runtime_error);
    await(scheduler->drainPending(*buffer));
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], calls[1]);  // the same chunk again
    EXPECT_EQ(await(scheduler->finish(*buffer, 32000)), QStringLiteral("one two"));
}

TEST_F(SchedulerTest, ThreeFailedDrainsInARowLeaveTheRestToTheStop) {
    record({16000, 16000, 16000});
    engine->script({Engine::fail(), Engine::fail(), Engine::fail()});
    test::LogCapture capture;
    boundary(16000);
    for (int i = 0; i < 3; ++i) EXPECT_THROW(await(scheduler->drainPending(*buffer)), std::runtime_error);
    EXPECT_TRUE(capture.contains(
        QStringLiteral("🎙 scheduler: 3 drains failed in a row during the recording — the stop transcribes the rest")));
    boundary(32000);
    EXPECT_NO_THROW(await(scheduler->drainPending(*buffer)));
    EXPECT_EQ(engine->calls().size(), 3u);  // the fourth drain did nothing
    EXPECT_EQ(await(scheduler->finish(*buffer, 48000)), QStringLiteral("one two three"));
}

TEST_F(SchedulerTest, ACancelledChunkStopsEveryLaterDrain) {
    record({16000, 16000, 16000});
    engine->script({&echo, Engine::cancelled()});
    boundary(16000);
    boundary(32000);
    test::LogCapture capture;
    await(scheduler->drainPending(*buffer));
    EXPECT_TRUE(scheduler->abandonedPendingAudioOnCancel());
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: segment cancelled externally — not counted as loss")));
    EXPECT_EQ(await(scheduler->finish(*buffer, 48000)), QStringLiteral("one"));
    EXPECT_EQ(engine->calls().size(), 2u);
    EXPECT_EQ(scheduler->droppedSegmentCount(), 0);
}

TEST_F(SchedulerTest, ACancellationBeforeTheFirstTextStillMarksTheAudioAbandoned) {
    record({16000, 16000});
    engine->script({Engine::cancelled()});
    boundary(16000);
    await(scheduler->drainPending(*buffer));
    EXPECT_TRUE(scheduler->abandonedPendingAudioOnCancel());
    EXPECT_EQ(await(scheduler->finish(*buffer, 32000)), QString());
}

TEST_F(SchedulerTest, DrainsNeverOverlap) {
    record({16000, 16000, 16000, 16000});
    std::atomic<int> active{0}, most{0};
    auto slow = [&](const std::vector<float>& samples, CancellationToken t) -> QCoro::Task<std::vector<TranscribedSegment>> {
        most = std::max(most.load(), ++active);
        QTimer timer;  // lets the event loop run, so a second drain could start if it were allowed to
        timer.setSingleShot(true);
        timer.start(5);
        co_await qCoro(timer).waitForTimeout();
        --active;
        co_return co_await echo(samples, t);
    };
    engine->defaultStep = slow;
    boundary(16000);
    boundary(32000);
    auto first = scheduler->drainPending(*buffer);
    auto second = scheduler->drainPending(*buffer);
    boundary(48000);
    auto third = scheduler->drainPending(*buffer);
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(await(scheduler->finish(*buffer, 64000)), QStringLiteral("one two three four"));
    EXPECT_EQ(engine->calls().size(), 4u);
}

TEST_F(SchedulerTest, AReadThatFindsNothingIsCountedAsUnreadable) {
    record({16000});
    boundary(16000);
    boundary(32000);  // nothing was written there
    test::LogCapture capture;
    EXPECT_EQ(await(scheduler->finish(*buffer, 32000)), QStringLiteral("one"));
    EXPECT_EQ(scheduler->unreadableSegmentCount(), 1);
    EXPECT_EQ(scheduler->droppedSegmentCount(), 1);
    EXPECT_TRUE(capture.contains(
        QStringLiteral("🎙 scheduler: segment [16000..<32000] read back EMPTY inside written range — audio lost")));
}

TEST_F(SchedulerTest, AFailedReadIsCountedByTheBuffer) {
    record({16000, 16000});
    buffer->setReadFaultInjector([](MeetingAudioBuffer::SampleRange r) { return r.lowerBound == 0; });
    boundary(16000);
    test::LogCapture capture;
    EXPECT_EQ(await(scheduler->finish(*buffer, 32000)), QStringLiteral("two"));
    EXPECT_EQ(scheduler->unreadableSegmentCount(), 0);
    EXPECT_EQ(scheduler->droppedSegmentCount(), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: audio-side loss — readErrors=1, timedOut=0, unreadable=0")));
}

namespace {

// 26 s of loud noise with a quiet second at 22–23 s.
void recordSpeechWithAPause(MeetingAudioBuffer& buffer) {
    std::vector<qint16> samples(416000);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const bool quiet = i >= 352000 && i < 368000;
        samples[i] = qint16(int(seed >> 20) - 2048) * (quiet ? 0 : 4);
    }
    test::appendSamples(buffer, samples);
    buffer.synchronize();
}

}  // namespace

TEST_F(SchedulerTest, ACapCutMovesIntoTheLastPause) {
    recordSpeechWithAPause(*buffer);
    boundary(400000, true);
    test::LogCapture capture;
    await(scheduler->finish(*buffer, 416000));
    EXPECT_EQ(times(), (Times{{0, 22.5f}, {22.5f, 26.0f}}));
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size(), 360000u);
    EXPECT_EQ(calls[1].size(), 56000u);
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: cap cut 400000 → pause 360000")));
}

TEST_F(SchedulerTest, ACapCutWhosePauseLiesBeforeTheChunkStays) {
    recordSpeechWithAPause(*buffer);
    boundary(398000);
    boundary(400000, true);
    await(scheduler->finish(*buffer, 416000));
    EXPECT_EQ(times(), (Times{{0, 398000 / 16000.0f}, {398000 / 16000.0f, 25.0f}, {25.0f, 26.0f}}));
}

TEST_F(SchedulerTest, AnUnreadableCapContextKeepsTheCut) {
    test::appendSamples(*buffer, test::constantSamples(520000, 1000));
    buffer->synchronize();
    buffer->setReadFaultInjector([](MeetingAudioBuffer::SampleRange r) { return r.lowerBound == 20000; });
    boundary(16000);
    boundary(500000, true);
    test::LogCapture capture;
    await(scheduler->finish(*buffer, 520000));
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: cap context unreadable (0/480000) — keeping cap cut")));
    EXPECT_EQ(times(), (Times{{0, 1}, {1, 500000 / 16000.0f}, {500000 / 16000.0f, 520000 / 16000.0f}}));
    EXPECT_EQ(buffer->readErrorCount(), 0);  // the context read does not count
}

TEST_F(SchedulerTest, TheOutroIsTrimmedFromTranscriptAndSegmentsAlike) {
    scheduler.emplace(engine, QStringLiteral("de"));
    record({16000, 16000, 16000});
    const std::vector<TimedWord> words = {{QStringLiteral("Gut."), 0.1f, 0.3f}, {QStringLiteral("Thankfully!"), 0.4f, 0.9f}};
    engine->script({Engine::replyText(QStringLiteral("Das war's.")), Engine::replyText(QStringLiteral("Thanks for watching!"))});
    boundary(16000);
    EXPECT_EQ(await(scheduler->finish(*buffer, 32000)), QStringLiteral("Das war's."));
    const auto segments = await(scheduler->finalTimedSegments());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, QStringLiteral("Das war's."));

    ChunkedTranscriptionScheduler inOne(engine, QStringLiteral("de"));
    engine->script({Engine::reply({{0, 1, QStringLiteral("Gut. Thankfully!"), {}, words}})});
    EXPECT_EQ(await(inOne.finish(*buffer, 16000)), QStringLiteral("Gut."));
    const auto trimmed = await(inOne.finalTimedSegments());
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].text, QStringLiteral("Gut."));
    ASSERT_TRUE(trimmed[0].words.has_value());
    EXPECT_EQ(*trimmed[0].words, (std::vector<TimedWord>{{QStringLiteral("Gut."), 0.1f, 0.3f}}));
    EXPECT_EQ(trimmed[0].start, 0.0f);
    EXPECT_EQ(trimmed[0].end, 1.0f);

    ChunkedTranscriptionScheduler english(engine, QStringLiteral("en"));
    engine->script({Engine::replyText(QStringLiteral("Done. Thanks for watching!"))});
    EXPECT_EQ(await(english.finish(*buffer, 16000)), QStringLiteral("Done. Thanks for watching!"));
}

TEST_F(SchedulerTest, TheTranscriptIsCleanedOfRepeatsAndSpacesBeforePunctuation) {
    record({16000, 16000});
    engine->script({Engine::replyText(QStringLiteral("we we we said")), Engine::replyText(QStringLiteral(", so it is ."))});
    boundary(16000);
    EXPECT_EQ(await(scheduler->finish(*buffer, 32000)), QStringLiteral("we said, so it is."));
}

namespace {

class BlockedWriter {
public:
    MeetingAudioBuffer::FaultInjectors injectors() {
        MeetingAudioBuffer::FaultInjectors f;
        f.write = [this](qint64, qint64) {
            std::unique_lock g(m_);
            cv_.wait(g, [this] { return !blocked_; });
            return false;
        };
        return f;
    }
    void block() {
        std::lock_guard g(m_);
        blocked_ = true;
    }
    void release() {
        {
            std::lock_guard g(m_);
            blocked_ = false;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool blocked_ = false;
};

}  // namespace

class BackpressureTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        scheduler.reset();
        buffer.emplace(dir, MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()), writer.injectors());
        scheduler.emplace(engine, std::nullopt);
        record({16000});
        writer.block();
        // 5 MB waiting for the writer: more than the 4 MiB the reader tolerates.
        test::appendSamples(*buffer, test::constantSamples(2500000, 1));
        ASSERT_GT(buffer->residentByteCount(), 4194304);
        boundary(16000);
    }
    void TearDown() override {
        writer.release();
        SchedulerTest::TearDown();
    }
    BlockedWriter writer;
};

TEST_F(BackpressureTest, TheReaderWaitsUntilTheWriterCatchesUp) {
    int sleeps = 0;
    scheduler->backpressureSleep = [&]() -> QCoro::Task<void> {
        if (++sleeps == 3) {
            writer.release();
            buffer->synchronize();
        }
        co_return;
    };
    test::LogCapture capture;
    await(scheduler->drainPending(*buffer));
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(engine->calls().size(), 1u);
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: backpressure — resident=5000000 bytes, throttling reader")));
    EXPECT_FALSE(capture.contains(QStringLiteral("gave up")));
}

TEST_F(BackpressureTest, TheReaderGivesUpAfterTwoHundredWaits) {
    int sleeps = 0;
    scheduler->backpressureSleep = [&]() -> QCoro::Task<void> {
        ++sleeps;
        co_return;
    };
    test::LogCapture capture;
    await(scheduler->drainPending(*buffer));
    EXPECT_EQ(sleeps, 200);
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 scheduler: backpressure relief gave up after 201 waits — proceeding")));
    EXPECT_EQ(engine->calls().size(), 1u);  // the chunk itself was written long ago
}

TEST_F(BackpressureTest, NothingWaitsAtOrBelowTheThreshold) {
    scheduler.emplace(engine, std::nullopt);
    scheduler->backpressureThreshold = 5000000;
    int sleeps = 0;
    scheduler->backpressureSleep = [&]() -> QCoro::Task<void> {
        ++sleeps;
        co_return;
    };
    boundary(16000);
    await(scheduler->drainPending(*buffer));
    EXPECT_EQ(sleeps, 0);
}
