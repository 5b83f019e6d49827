#include "DiarizationTestSupport.h"

#include "runtimes/diarization/DiarizationNetwork.h"
#include "runtimes/diarization/DiarizationStream.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/TileMatMul.h"
#include "runtimes/ggml/VnniMatMul.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>

namespace mb {
namespace {

using test::absoluteError;
using test::readFloats;
using test::relativeError;

// 64 s: three offline calls (the first already compresses the cache) and an odd length,
// so the zeroed last frame and the padded last group matter.
constexpr int64_t kSamples = 64 * 16000 + 1234;

// Two geometries: the offline one, and a short streaming-like one whose FIFO fills and
// spills into an already compressed cache many times.
const std::vector<DiarizationGeometry> kGeometries{DiarizationGeometry::offline(), {60, 8, 100, 50}};

// Everything compared against an independent float64 NumPy run of the same file.
class DiarizationReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto python = test::numpyPython();
        if (!python) return;
        modelPath_ = test::tinyDiarizationModel();
        samples_ = test::conversation(kSamples);
        const QString samplesPath = QString::fromStdString(test::diarizationTestFile("diar-samples.f32"));
        QFile f(samplesPath);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(reinterpret_cast<const char*>(samples_.data()), qint64(samples_.size() * 4));
        f.close();
        outDir_ = QString::fromStdString(test::diarizationTestFile("diar-reference"));
        QDir().mkpath(outDir_);
        QStringList args{mb::test::sourcePath(u"/tests/runtimes/diarization/diarization_reference.py"),
                         QString::fromStdString(modelPath_), samplesPath, outDir_};
        for (const DiarizationGeometry& g : kGeometries)
            for (int v : {g.chunk, g.rightContext, g.fifo, g.updatePeriod}) args << QString::number(v);
        QProcess p;
        p.start(*python, args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            error_ = p.readAllStandardError().toStdString();
            return;
        }
        ready_ = true;
    }

    void SetUp() override {
        if (!test::numpyPython()) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
        ASSERT_TRUE(ready_) << error_;
        model_ = DiarizationModel::load(modelPath_);
    }

    static std::vector<float> reference(const std::string& name) {
        return readFloats(outDir_ + "/" + QString::fromStdString(name));
    }

    // The stream fed in uneven pieces; its probabilities, and one "rows cache fifo" line per call.
    // `first` gets the first call's input: the first rows' embeddings of the stream's own features.
    std::vector<float> run(DiarizationGeometry g, ggml::MatMulPrecision precision, std::string* calls = nullptr,
                           std::vector<float>* cache = nullptr, std::vector<float>* first = nullptr) {
        DiarizationStream stream(*model_, pool_, g, precision);
        stream.onCall = [&](int64_t rows, const float* input, const SpeakerCache& c) {
            if (calls) *calls += std::to_string(rows) + " " + std::to_string(c.cacheRows()) + " " +
                                 std::to_string(c.fifoRows()) + "\n";
            if (first && first->empty()) first->assign(input, input + rows * model_->hparams().dModel);
        };
        std::vector<float> probs;
        for (int64_t at = 0; at < kSamples;) {
            const int64_t n = std::min<int64_t>(kSamples - at, 7777 + at % 5000);
            stream.append(samples_.data() + at, n);
            stream.process(probs);
            at += n;
        }
        stream.finish(probs);
        EXPECT_EQ(stream.framesEmitted(), kSamples / 160 + 1);
        if (cache) *cache = stream.cache().cache();
        return probs;
    }

    static inline std::string modelPath_, error_;
    static inline std::vector<float> samples_;
    static inline QString outDir_;
    static inline bool ready_ = false;
    std::shared_ptr<const DiarizationModel> model_;
    ggml::ThreadPool pool_{3};
};

std::string fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

TEST_F(DiarizationReference, FeaturesEmbeddingsOneBlockAndOneCallMatch) {
    const DiarizationHparams& hp = model_->hparams();
    const int64_t M = kSamples / 160 + 1, T = (M + hp.stacking - 1) / hp.stacking, d = hp.dModel;

    // The stream's own features are internal: here the network stacks the reference features;
    // the chunked runs compare the stream's first call, made from its own features.
    const std::vector<float> features = reference("features.f32");
    ASSERT_EQ(int64_t(features.size()), M * hp.featIn);
    std::vector<float> stacked(size_t(T * hp.stacking * hp.featIn), 0.0f);
    std::copy(features.begin(), features.end(), stacked.begin());
    DiarizationNetwork network(*model_, pool_, ggml::MatMulPrecision::exact);
    std::vector<float> embeddings(size_t(T * d));
    network.embed(stacked.data(), T, embeddings.data());
    EXPECT_LT(relativeError(embeddings, reference("embeddings.f32")), 1e-4);

    std::vector<float> x(embeddings.size());
    for (int64_t r = 0; r < T; ++r)
        ggml::kernels().layerNorm(embeddings.data() + r * d, model_->embedNormW(), model_->embedNormB(),
                                  x.data() + r * d, d, 1e-5f);
    network.block(0, x.data(), T);
    EXPECT_LT(relativeError(x, reference("block0.f32")), 1e-4);

    std::vector<float> logits;
    network.forward(embeddings.data(), T, logits);
    ASSERT_EQ(int64_t(logits.size()), hp.stacking * T * hp.speakers);  // 8 output frames per row
    for (float& v : logits) v = 1.0f / (1.0f + std::exp(-v));
    EXPECT_LT(absoluteError(logits, reference("onecall.f32")), 1e-4);
}

TEST_F(DiarizationReference, ChunkedRunsWithTheSpeakerCacheMatch) {
    for (size_t g = 0; g < kGeometries.size(); ++g) {
        SCOPED_TRACE("geometry " + std::to_string(g));
        std::string calls;
        std::vector<float> cache, first;
        const std::vector<float> probs = run(kGeometries[g], ggml::MatMulPrecision::exact, &calls, &cache, &first);
        // The stream's features, stacked and projected, as the reference's.
        std::vector<float> embeddings = reference("embeddings.f32");
        ASSERT_LE(first.size(), embeddings.size());
        embeddings.resize(first.size());
        EXPECT_LT(relativeError(first, embeddings), 1e-4);
        EXPECT_EQ(calls, fileText(outDir_ + "/calls" + QString::number(g) + ".txt"));
        EXPECT_LT(absoluteError(probs, reference("chunked" + std::to_string(g) + ".f32")), 1e-4);
        EXPECT_LT(relativeError(cache, reference("cache" + std::to_string(g) + ".f32")), 1e-4);
    }
}

// The program's default: products that round their inputs where the processor has a path for
// that (bfloat16 tiles, 8-bit VNNI blocks, else 7-bit inputs on AVX2; MB_GGML_CPU=avx2 runs
// the last here). The bound is on the one-call probabilities, where no cache decision can
// amplify a rounding difference.
TEST_F(DiarizationReference, ReducedProductsStayClose) {
    if (ggml::cpuPlan().products() == ggml::ProductPath::floats && ggml::cpuPlan().kernels == ggml::CpuLevel::generic)
        GTEST_SKIP() << "no reduced-precision product path here";
    const DiarizationHparams& hp = model_->hparams();
    const std::vector<float> embeddings = reference("embeddings.f32");
    const int64_t T = int64_t(embeddings.size()) / hp.dModel;
    DiarizationNetwork network(*model_, pool_, ggml::MatMulPrecision::reduced);
    std::vector<float> logits;
    network.forward(embeddings.data(), T, logits);
    for (float& v : logits) v = 1.0f / (1.0f + std::exp(-v));
    const double error = absoluteError(logits, reference("onecall.f32"));
    EXPECT_LT(error, 2e-2);
    std::printf("reduced products: largest probability difference %.2e\n", error);
}

}  // namespace
}  // namespace mb
