#include "DiarizationTestSupport.h"

#include "runtimes/diarization/SpeakerDiarizer.h"

#include "runtimes/diarization/DiarizationNetwork.h"
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

// Counts the calls of sched_yield (std::this_thread::yield among them) while a test asks for it;
// this definition takes the place of the C library's in this binary.
std::atomic<bool> countingYields{false};
std::atomic<int64_t> yieldCalls{0};
extern "C" int sched_yield(void) __THROW {
    if (countingYields.load()) yieldCalls.fetch_add(1);
    return int(syscall(SYS_sched_yield));
}

namespace mb {
namespace {

class DiarizationStreamTest : public ::testing::Test {
protected:
    void SetUp() override { model_ = DiarizationModel::load(test::tinyDiarizationModel()); }

    std::vector<float> run(DiarizationGeometry g, const std::vector<float>& audio, int64_t piece,
                           const std::function<void(int64_t, const float*, const SpeakerCache&)>& onCall = {}) {
        DiarizationStream stream(*model_, pool_, g, ggml::MatMulPrecision::exact);
        stream.onCall = onCall;
        std::vector<float> probs;
        for (int64_t at = 0; at < int64_t(audio.size()); at += piece) {
            stream.append(audio.data() + at, std::min<int64_t>(piece, int64_t(audio.size()) - at));
            stream.process(probs);
        }
        stream.finish(probs);
        EXPECT_EQ(stream.finish(probs), 0);  // a second finish adds nothing
        return probs;
    }

    std::shared_ptr<const DiarizationModel> model_;
    ggml::ThreadPool pool_{3};
};

// T = ceil(M / 8) rows for M = n / 160 + 1 frames, and M output frames, whatever n.
TEST_F(DiarizationStreamTest, OneCallHoldsEveryRowOfAShortRecordingAndFramesFollowTheHops) {
    for (int64_t n : {int64_t(1), int64_t(159), int64_t(160), int64_t(1119), int64_t(1120), int64_t(1281),
                      int64_t(12345)}) {
        SCOPED_TRACE(n);
        std::vector<int64_t> rows;
        const std::vector<float> probs =
            run(DiarizationGeometry::offline(), test::conversation(n), 1000, [&](int64_t r, const float*, const SpeakerCache&) { rows.push_back(r); });
        const int64_t M = n / 160 + 1;
        EXPECT_EQ(rows, std::vector<int64_t>{(M + 7) / 8});
        EXPECT_EQ(int64_t(probs.size()), M * 8);
    }
    EXPECT_TRUE(run(DiarizationGeometry::offline(), {}, 1).empty());
}

// The cache never holds more than its length; once compressed it holds exactly that many rows,
// at least one of them the silence embedding per speaker. Checked before every call of a
// streaming geometry over 60 s (84 calls, the last 29 after the first compression).
TEST_F(DiarizationStreamTest, SpeakerCacheKeepsItsShape) {
    const DiarizationHparams& hp = model_->hparams();
    int compressedCalls = 0;
    auto check = [&](int64_t, const float*, const SpeakerCache& c) {
        ASSERT_LE(c.cacheRows(), hp.cacheLength);
        ASSERT_LE(c.fifoRows(), DiarizationGeometry::lowLatency().fifo);
        if (!c.compressed()) return;
        ++compressedCalls;
        ASSERT_EQ(c.cacheRows(), hp.cacheLength);
        int64_t silence = 0;
        for (int64_t r = 0; r < c.cacheRows(); ++r) {
            const float* row = c.cache().data() + r * hp.dModel;
            silence += std::equal(row, row + hp.dModel, model_->silenceEmbedding());
        }
        ASSERT_GE(silence, hp.speakers);
    };
    run(DiarizationGeometry::lowLatency(), test::conversation(60 * 16000), 16000, check);
    EXPECT_GT(compressedCalls, 20);
}

// Samples fed one by one, a hop at a time, unevenly or all at once give the same frames.
TEST_F(DiarizationStreamTest, PiecesOfAnySizeGiveTheSameResult) {
    const std::vector<float> audio = test::conversation(45 * 16000 + 77);
    for (DiarizationGeometry g : {DiarizationGeometry::offline(), DiarizationGeometry{60, 8, 100, 50}}) {
        const std::vector<float> whole = run(g, audio, int64_t(audio.size()));
        for (int64_t piece : {int64_t(160), int64_t(161), int64_t(4999), int64_t(480000)}) {
            SCOPED_TRACE(piece);
            const std::vector<float> pieces = run(g, audio, piece);
            EXPECT_LT(test::absoluteError(pieces, whole), 1e-6);
        }
    }
}

TEST_F(DiarizationStreamTest, CancellationStopsBeforeTheNextCall) {
    DiarizationStream stream(*model_, pool_);
    const std::vector<float> audio = test::conversation(40 * 16000);
    stream.append(audio.data(), int64_t(audio.size()));
    CancellationToken token;
    token.cancel();
    std::vector<float> probs;
    EXPECT_THROW(stream.process(probs, token), CancellationError);
    EXPECT_TRUE(probs.empty());
}

// The whole-recording call: the reader is asked in pieces, progress rises to 1, the segments
// are those of the probabilities, and a cancellation from the progress ends the run.
TEST(SpeakerDiarizerTest, DiarizesAReaderAndReportsProgress) {
    auto diarizer = SpeakerDiarizer::load(test::tinyDiarizationModel(), 2);
    const std::vector<float> audio = test::conversation(75 * 16000 + 5);
    auto readerFor = [&](int64_t& at, std::vector<int64_t>& asks) {
        return [&](float* into, int64_t capacity) {
            asks.push_back(capacity);
            const int64_t n = std::min<int64_t>(capacity, int64_t(audio.size()) - at);
            std::copy(audio.begin() + at, audio.begin() + at + n, into);
            at += n;
            return n;
        };
    };
    int64_t at = 0;
    std::vector<int64_t> asks;
    std::vector<double> progress;
    const DiarizationResult r = diarizer->diarize(readerFor(at, asks), int64_t(audio.size()),
                                                  [&](double f) { progress.push_back(f); });
    EXPECT_EQ(asks, (std::vector<int64_t>{480000, 480000, 480000, 480000}));
    EXPECT_EQ(r.frameCount, int64_t(audio.size()) / 160 + 1);
    EXPECT_EQ(r.speakerCount, 8);
    EXPECT_EQ(int64_t(r.probabilities.size()), r.frameCount * 8);
    EXPECT_EQ(r.segments, speakerSegments(r.probabilities, r.frameCount, 8));
    EXPECT_FALSE(r.segments.empty());
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    CancellationToken token;
    at = 0;
    asks.clear();
    EXPECT_THROW(diarizer->diarize(readerFor(at, asks), int64_t(audio.size()),
                                   [&](double f) {
                                       if (f > 0) token.cancel();
                                   },
                                   token),
                 CancellationError);
    EXPECT_LT(asks.size(), 4u);
}

// The default products' call gives one thread's bits at any thread count, and the bits of its
// blocks run one by one, each on a network of its own: rows that are not whole blocks of the
// row passes, a block run again after the call, and a block of the layer before. The tiny
// model's heads are too narrow for the attention's bfloat16 steps; the second model's take
// them, so that their layout and attention passes are held to the same bits.
TEST_F(DiarizationStreamTest, DefaultCallIsItsBlocksOneByOneAtAnyThreadCount) {
    DiarizationHparams wide = DiarizationModelWriter::tinyHparams();
    wide.nHeads = 2;
    wide.nLayers = 3;
    const auto wideModel = DiarizationModel::load(test::diarizationModel("diarization-wide-heads.gguf", wide, 5));
    for (const auto& model : {model_, wideModel}) {
        const DiarizationHparams& hp = model->hparams();
        SCOPED_TRACE("head width " + std::to_string(hp.headDim()) + ", " + std::to_string(hp.nLayers) + " layers");
        const int64_t T = 77, d = hp.dModel;
        std::mt19937 rng(11);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> embeddings(size_t(T * d));
        for (float& v : embeddings) v = normal(rng);
        std::vector<float> expected;
        {
            ggml::ThreadPool single(1);
            std::vector<float> x(embeddings.size());
            for (int64_t r = 0; r < T; ++r)
                ggml::kernels().layerNorm(embeddings.data() + r * d, model->embedNormW(), model->embedNormB(),
                                          x.data() + r * d, d, 1e-5f);
            for (int n = 0; n < hp.nLayers; ++n) DiarizationNetwork(*model, single).block(n, x.data(), T);
            for (int64_t r = 0; r < T; ++r)
                ggml::kernels().layerNorm(x.data() + r * d, model->finalNormW(), model->finalNormB(), x.data() + r * d,
                                          d, 1e-5f);
            DiarizationNetwork(*model, single).head(x.data(), T, expected);
        }
        for (const int threads : {1, 2, 5, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ggml::ThreadPool pool(threads);
            DiarizationNetwork network(*model, pool);
            std::vector<float> logits;
            network.forward(embeddings.data(), T, logits);
            EXPECT_EQ(logits, expected);
            // After the call, each layer's block again, the last layer's first.
            std::vector<float> again = embeddings, alone = embeddings;
            for (const int n : {hp.nLayers - 1, 0}) {
                network.block(n, again.data(), T);
                DiarizationNetwork(*model, pool).block(n, alone.data(), T);
            }
            EXPECT_EQ(again, alone);
        }
    }
}

// The model packs each layer's products once for the row form and gives their file pages back:
// every part is its own layer's product as the row form packs it, read from the file again.
TEST_F(DiarizationStreamTest, PackedLayersAreTheLayersProducts) {
    const ggml::CpuPlan& plan = ggml::cpuPlan();
    const ggml::FusedRowKernels* rk =
        plan.tiles ? nullptr
                   : ggml::fusedRowKernels(plan.eightBit != ggml::ProductPath::floats ? ggml::FusedForm::vnni
                                                                                      : ggml::FusedForm::bytes);
    if (!rk) GTEST_SKIP() << "no row form here";
    const std::vector<DiarizationModel::PackedLayer>& packed = model_->packedLayers(*rk);
    ASSERT_EQ(packed.size(), model_->layers().size());
    std::vector<uint8_t> fresh;
    for (size_t n = 0; n < packed.size(); ++n) {
        const DiarizationLayer& L = model_->layers()[n];
        const std::array<const ggml::GgmlTensor*, 4> weights{L.qkv, L.out, L.fc1, L.fc2};
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE("layer " + std::to_string(n) + ", product " + std::to_string(i));
            ASSERT_NE(packed[n][i], nullptr);
            const size_t bytes = size_t(rk->packedBytes(*weights[i]));
            fresh.assign(bytes + 64, 0);
            uint8_t* const at = fresh.data() + (-reinterpret_cast<uintptr_t>(fresh.data()) % 64);
            rk->pack(*weights[i], 0, rk->groups(*weights[i]), at);
            EXPECT_EQ(std::memcmp(packed[n][i], at, bytes), 0);
        }
    }
}

// While the diarizer's workers wait (here for a reader as slow as a disk, elsewhere for the end
// of a job a preempted worker holds up) they sleep: on a busy machine, yielding through those
// waits cost more processor time at 8 threads than the work.
TEST(SpeakerDiarizerTest, WaitingWorkersSleepRatherThanYieldTheirCores) {
    ggml::useSingleThreadedBlas();  // OpenBLAS's own threads yield while they wait; this ends them
    auto diarizer = SpeakerDiarizer::load(test::tinyDiarizationModel(), 4);
    const std::vector<float> audio = test::conversation(40 * 16000);
    int64_t at = 0;
    yieldCalls.store(0);
    countingYields.store(true);
    diarizer->diarize(
        [&](float* into, int64_t capacity) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int64_t n = std::min<int64_t>(capacity, int64_t(audio.size()) - at);
            std::copy(audio.begin() + at, audio.begin() + at + n, into);
            at += n;
            return n;
        },
        int64_t(audio.size()));
    countingYields.store(false);
    EXPECT_EQ(yieldCalls.load(), 0);
}

// Runs above the threshold become segments; the minimum length, the last frame and the order.
TEST(SpeakerSegmentsTest, RunsAboveTheThresholdBecomeSegments) {
    const int K = 2;
    const int64_t frames = 100;
    std::vector<float> p(size_t(frames * K), 0.1f);
    auto set = [&](int s, int64_t a, int64_t b, float v) {
        for (int64_t f = a; f < b; ++f) p[size_t(f * K + s)] = v;
    };
    set(0, 0, 15, 0.9f);    // 0.15 s
    set(0, 20, 50, 0.9f);   // 0.3 s
    set(1, 20, 40, 0.51f);  // exactly 0.2 s
    set(1, 50, 60, 0.5f);   // exactly the threshold: inactive
    set(1, 70, 100, 0.8f);  // runs to the end
    const std::vector<DiarizationSegment> all = speakerSegments(p, frames, K);
    const std::vector<DiarizationSegment> expectedAll{{0.0, 0.15, 0}, {0.2, 0.5, 0}, {0.2, 0.4, 1}, {0.7, 1.0, 1}};
    ASSERT_EQ(all.size(), expectedAll.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].speaker, expectedAll[i].speaker);
        EXPECT_NEAR(all[i].start, expectedAll[i].start, 1e-12);
        EXPECT_NEAR(all[i].end, expectedAll[i].end, 1e-12);
    }
    const std::vector<DiarizationSegment> longer = speakerSegments(p, frames, K, 0.5f, 0.01, 0.2);
    ASSERT_EQ(longer.size(), 3u);
    EXPECT_EQ(longer[0].speaker, 0);
    EXPECT_EQ(longer[1].speaker, 1);
    EXPECT_NEAR(longer[2].start, 0.7, 1e-12);
}

}  // namespace
}  // namespace mb
