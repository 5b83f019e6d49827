/*
 * Tests the service from its pure steps up to a full asynchronous run on a fake toolkit. The
 * static parts come first: cutting a session into sample ranges, feeding them to a stream, turning
 * frame probabilities into turns, folding minor speakers and logging the distribution. The load
 * tests then check that prepareModels shares a running load, retries after a failure and keeps a
 * success, and that diarize refuses to work before it. Scripted streams and counting readers show
 * how many samples were asked for and passed on.
 */
#include "sessions/DiarizationService.h"

#include "support/AsyncTestSupport.h"
#include "sessions/FakeDiarizationToolkit.h"
#include "support/TestSupport.h"
#include "runtimes/diarization/DiarizationError.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using test::FakeDiarizationToolkit;
using test::LogCapture;
using test::runTask;
using Range = DiarizationService::SampleRange;

// Runs f and returns the kind of the DiarizationError it throws. Other exceptions pass through. If
// nothing is thrown the test is marked as failed, and the returned kind just gives the caller a
// value.
DiarizationError::Kind errorKind(const std::function<void()>& f) {
    try {
        f();
    } catch (const DiarizationError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DiarizationError";
    return DiarizationError::Kind::notLoaded;
}

// Frame-major probabilities of `speakers` speakers over `frames` frames, with speaker s at
// `value` in frames [from, to).
std::vector<float> activity(int speakers, int64_t frames, std::initializer_list<std::tuple<int, int64_t, int64_t, float>> runs) {
    // A frame's values for the speakers lie next to each other: with two speakers, speaker 1 in
    // frame 5 is at 5 x 2 + 1 = 11. What no run covers stays at 0, which is inactive.
    std::vector<float> p(size_t(speakers * frames), 0.0f);
    for (const auto& [s, from, to, value] : runs)
        for (int64_t f = from; f < to; ++f) p[size_t(f * speakers + s)] = value;
    return p;
}

// Silence for the half-open range [start, end), the exact length a reader is expected to return.
std::vector<float> zeros(int64_t start, int64_t end) { return std::vector<float>(size_t(end - start), 0.0f); }

TEST(DiarizationServiceTest, ChunkRangesCutTheSessionIntoReads) {
    // Ranges are half-open and follow on without gaps, and the last one takes what is left:
    // 1,000,000 - 2 x 480,000 = 40,000 samples. A count of zero or less gives no range. A size of
    // zero or less means no cutting, so the session is one range.
    const struct {
        int64_t count, size;
        std::vector<Range> ranges;
    } cases[] = {
        {1000000, 480000, {{0, 480000}, {480000, 960000}, {960000, 1000000}}},
        {480000, 480000, {{0, 480000}}},
        {0, 480000, {}},
        {-3, 480000, {}},
        {100, 0, {{0, 100}}},
        {100, -1, {{0, 100}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiarizationService::chunkRanges(c.count, c.size), c.ranges) << c.count << " / " << c.size;
}

TEST(DiarizationServiceTest, SegmentBuilderFollowsItsContract) {
    // Frames are 0.01 s long, so frames 5 to 35 become 0.05 s to 0.35 s. Speaker index 0 is named
    // S1. A probability must be above 0.5 to count as active. Turns are ordered by start, and
    // equal starts by speaker index, whatever the order of the runs in the input.
    const struct {
        const char* name;
        int speakers;
        int64_t frames;
        std::vector<float> probabilities;
        QList<DiarizedTurn> turns;
    } cases[] = {
        {"15 frames are too short", 2, 40, activity(2, 40, {{0, 5, 20, 0.9f}}), {}},
        {"30 frames make one turn", 2, 40, activity(2, 40, {{0, 5, 35, 0.9f}}), {{"S1", 0.05f, 0.35f}}},
        {"exactly 0.5 is inactive", 1, 40, activity(1, 40, {{0, 0, 40, 0.5f}}), {}},
        {"just above 0.5 is active", 1, 40, activity(1, 40, {{0, 0, 40, 0.5001f}}), {{"S1", 0.0f, 0.4f}}},
        {"active in the last frame ends at the frame count", 1, 50, activity(1, 50, {{0, 20, 50, 0.9f}}),
         {{"S1", 0.2f, 0.5f}}},
        {"equal starts keep speaker order", 4, 30, activity(4, 30, {{3, 0, 25, 0.9f}, {1, 0, 30, 0.9f}}),
         {{"S2", 0.0f, 0.3f}, {"S4", 0.0f, 0.25f}}},
        {"sorted by start", 2, 60, activity(2, 60, {{0, 30, 60, 0.9f}, {1, 0, 25, 0.9f}}),
         {{"S2", 0.0f, 0.25f}, {"S1", 0.3f, 0.6f}}},
    };
    for (const auto& c : cases) {
        const QList<DiarizedTurn> got = DiarizationService::rawTurns(c.probabilities, c.frames, c.speakers);
        // Asserted before the loop, which indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.turns.size()) << c.name;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].speakerId, c.turns[i].speakerId) << c.name;
            EXPECT_NEAR(got[i].start, c.turns[i].start, 1e-5) << c.name;
            EXPECT_NEAR(got[i].end, c.turns[i].end, 1e-5) << c.name;
        }
    }
}

TEST(DiarizationServiceTest, DistributionLinesOrderIdsAsTextAndNameASingleSpeaker) {
    LogCapture log;
    // S2 has 2.0 s and 0.4 s, together 2.4 s in two turns. S10 comes before S2 because ids are
    // compared as text.
    DiarizationService::logDistribution({{"S2", 0, 2}, {"S10", 2, 3.5f}, {"S2", 4, 4.4f}}, 64000);
    EXPECT_TRUE(log.contains("DiarizationService: turn distribution — S10=1 turns/1.5s, S2=2 turns/2.4s; "
                             "shortest 0.4s, longest 2.0s"));
    EXPECT_TRUE(log.contains("DiarizationService: diarized 3 turns from 64000 samples — 2 distinct speakers"));

    DiarizationService::logDistribution({{"S1", 0, 1}}, 16000);
    EXPECT_TRUE(log.contains("DiarizationService: diarized 1 turns from 16000 samples — SINGLE SPEAKER (1 distinct), "
                             "no speaker separation"));
    // An empty list must still give a line, with zero for the shortest and longest turn.
    DiarizationService::logDistribution({}, 0);
    EXPECT_TRUE(log.contains("turn distribution — ; shortest 0.0s, longest 0.0s"));
}

TEST(DiarizationServiceTest, MinorSpeakerIsFoldedWithItsMergeLine) {
    LogCapture log;
    // S1 speaks 20 s, S2 0.3 s: S2 has under 12 s and under 2.5 %.
    const auto p = activity(2, 2100, {{0, 0, 2000, 0.9f}, {1, 2050, 2080, 0.9f}});
    // The 30 frames of S2 are long enough to survive as a turn, so it is the merge that removes
    // them. The share in the log line is 0.3 / 20.3 = 1.5 %, and 2100 frames of 160 samples make
    // the 336000.
    const QList<DiarizedTurn> turns = DiarizationService::diarize(p, 2100, 2, 336000);
    ASSERT_FALSE(turns.isEmpty());
    for (const DiarizedTurn& t : turns) EXPECT_EQ(t.speakerId, "S1");
    EXPECT_TRUE(log.contains("DiarizationService: merged minor speaker S2 (0.3s, 1.5% share) into S1 (raw ids)"));
    EXPECT_TRUE(log.contains("SINGLE SPEAKER (1 distinct)"));
}

TEST(DiarizationServiceTest, ShortReadAbortsWithTheNumbersInTheLine) {
    LogCapture log;
    test::ScriptedDiarizationStream stream(2, {});
    // Leaves out one sample, so the first piece has 479999 of 480000.
    const DiarizationSpillReader shortRead = [](int64_t start, int64_t end) { return zeros(start, end - 1); };
    EXPECT_EQ(errorKind([&] { DiarizationService::readSamples(1000000, 480000, shortRead, stream); }),
              DiarizationError::Kind::readFailed);
    EXPECT_TRUE(log.contains("DiarizationService: streaming read returned 479999 of 480000 samples at sample 0 — "
                             "aborting diarization"));
    // The length is checked before the piece reaches the stream, so a short read feeds nothing.
    EXPECT_EQ(stream.appended, 0);
}

TEST(DiarizationServiceTest, CancellationIsHonouredBetweenPiecesAndBeforeFinishing) {
    test::ScriptedDiarizationStream stream(2, {});
    CancellationToken token;
    int reads = 0;
    const DiarizationSpillReader cancelling = [&](int64_t start, int64_t end) {
        ++reads;
        token.cancel();  // the piece in hand is still fed
        return zeros(start, end);
    };
    // The token is cancelled during the first read. That piece is still appended, and the check
    // before the second one throws, hence one read and 480000 samples.
    EXPECT_THROW(DiarizationService::readSamples(1000000, 480000, cancelling, stream, token), CancellationError);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(stream.appended, 480000);

    // With 100 samples there is a single piece and no further read, so it takes the check before
    // finishing to notice the cancellation.
    CancellationToken last;
    test::ScriptedDiarizationStream single(2, {});
    EXPECT_THROW(DiarizationService::readSamples(100, 480000, [&](int64_t s, int64_t e) {
        last.cancel();
        return zeros(s, e);
    }, single, last),
                 CancellationError);
}

// GoogleTest builds a new fixture for each test, so counters and scripted errors do not carry
// over. The pointer is shared with the service, which lets a test change or inspect the toolkit
// after handing it over.
class DiarizationServiceLoadTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDiarizationToolkit> toolkit = std::make_shared<FakeDiarizationToolkit>();
};

TEST_F(DiarizationServiceLoadTest, ConcurrentPreparesShareOneLoad) {
    for (const bool fails : {false, true}) {
        // A separate toolkit for each round, so that the download count starts at zero both times.
        auto fake = std::make_shared<FakeDiarizationToolkit>();
        if (fails) fake->downloadError = std::make_exception_ptr(DiarizationError(DiarizationError::Kind::integrityMismatch));
        DiarizationService service(std::nullopt, fake);
        LogCapture log;
        // Held before the first call, so the load is still under way when the second caller
        // arrives. Without this the first load could finish early and there would be nothing to
        // share.
        fake->hold();
        auto first = service.prepareModels();
        EXPECT_TRUE(service.isLoading());
        auto second = service.prepareModels();
        EXPECT_TRUE(log.contains("DiarizationService: model prepare already in progress — awaiting existing task"));
        fake->release();
        if (fails) {
            // Both callers receive the error of the one shared load.
            EXPECT_THROW(runTask(first), DiarizationError);
            EXPECT_THROW(runTask(second), DiarizationError);
            EXPECT_TRUE(log.contains("DiarizationService: model prepare failed: "));
        } else {
            runTask(first);
            runTask(second);
            EXPECT_TRUE(log.contains("DiarizationService: model ready"));
        }
        EXPECT_EQ(fake->downloads, 1) << fails;
        EXPECT_EQ(service.isLoaded(), !fails);
        // A failed load must clear the loading state too, or later callers would wait for a task
        // that has ended.
        EXPECT_FALSE(service.isLoading());
    }
}

TEST_F(DiarizationServiceLoadTest, FailedLoadIsRetriedAndASuccessIsKeptSilently) {
    toolkit->downloadError = std::make_exception_ptr(std::runtime_error("hub unreachable"));
    DiarizationService service(std::nullopt, toolkit);
    EXPECT_THROW(runTask(service.prepareModels()), std::runtime_error);
    EXPECT_FALSE(service.isLoaded());

    // A failure is not remembered: the next prepare downloads again, which makes two attempts in
    // total.
    toolkit->downloadError = nullptr;
    runTask(service.prepareModels());
    EXPECT_EQ(toolkit->downloads, 2);
    EXPECT_TRUE(service.isLoaded());

    // Created after the successful load, so it captures just the third prepare, which must neither
    // download nor log.
    LogCapture log;
    runTask(service.prepareModels());
    EXPECT_EQ(toolkit->downloads, 2);
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST_F(DiarizationServiceLoadTest, DiarizeNeedsALoadAndReadsNothingForNoSamples) {
    DiarizationService service(std::nullopt, toolkit);
    int reads = 0;
    const DiarizationSpillReader reader = [&](int64_t s, int64_t e) {
        ++reads;
        return zeros(s, e);
    };
    // The sample count is valid here, so the missing load is the sole reason for the error.
    try {
        runTask(service.diarize(16000, reader));
        ADD_FAILURE() << "no error";
    } catch (const DiarizationError& e) {
        EXPECT_EQ(e.kind(), DiarizationError::Kind::notLoaded);
    }
    runTask(service.prepareModels());
    // With zero samples the service returns before it touches the reader or resets the stream,
    // even though a model is loaded.
    EXPECT_TRUE(runTask(service.diarize(0, reader)).isEmpty());
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(toolkit->stream->resets, 0);
}

TEST_F(DiarizationServiceLoadTest, DiarizeStreamsTheSpillInPiecesIntoNamedTurns) {
    // 1,000,000 samples are 6250 frames: S1 talks for the first 40 s, S2 for the rest.
    toolkit->stream = std::make_shared<test::ScriptedDiarizationStream>(
        2, activity(2, 6250, {{0, 0, 4000, 0.9f}, {1, 4000, 6250, 0.8f}}));
    DiarizationService service(std::nullopt, toolkit);
    runTask(service.prepareModels());
    std::vector<Range> reads;
    const QList<DiarizedTurn> turns = runTask(service.diarize(1000000, [&](int64_t s, int64_t e) {
        reads.emplace_back(s, e);
        return zeros(s, e);
    }));
    // The same ranges as chunkRanges gives for this count, read in order and without overlap.
    EXPECT_EQ(reads, (std::vector<Range>{{0, 480000}, {480000, 960000}, {960000, 1000000}}));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].speakerId, "S1");
    // The change of speaker at frame 4000 is 40 s, and the end at frame 6250 is 62.5 s. It lies in
    // the middle of the second piece, so the turns do not depend on the piece boundaries.
    EXPECT_NEAR(turns[0].end, 40.0f, 1e-4);
    EXPECT_EQ(turns[1].speakerId, "S2");
    EXPECT_NEAR(turns[1].end, 62.5f, 1e-4);
    // One reset for the one diarize call; the pieces of a session continue the same stream state.
    EXPECT_EQ(toolkit->stream->resets, 1);
}

TEST_F(DiarizationServiceLoadTest, AvailabilityAsksTheOverrideFolderElseTheRuntimeFolder) {
    QStringList asked;
    // Records the folder asked about and answers true for the override alone, so the two results
    // show which folder was used.
    toolkit->present = [&](const QString& f) {
        asked << f;
        return f == "/override";
    };
    EXPECT_TRUE(DiarizationService(QStringLiteral("/override"), toolkit).isModelAvailable());
    EXPECT_FALSE(DiarizationService(std::nullopt, toolkit).isModelAvailable());
    EXPECT_EQ(asked, (QStringList{"/override", toolkit->folder}));
}

}  // namespace
}  // namespace mb
