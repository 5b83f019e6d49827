#include "ParakeetTestSupport.h"

#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/ggml/TileMatMul.h"
#include "runtimes/ggml/VnniMatMul.h"
#include "runtimes/parakeet/ParakeetDecoder.h"
#include "runtimes/parakeet/ParakeetEncoder.h"
#include "runtimes/parakeet/ParakeetFrontEnd.h"
#include "runtimes/parakeet/ParakeetModel.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstring>
#include <random>

namespace mb {
namespace {

using test::numpyPython;
using test::readFloats;

// Largest difference relative to the reference's largest magnitude.
double relativeError(const std::vector<float>& ours, const std::vector<float>& ref) {
    if (ours.size() != ref.size()) return 1e9;
    double maxRef = 1e-6, maxDiff = 0.0;
    for (size_t i = 0; i < ref.size(); ++i) {
        maxRef = std::max(maxRef, std::fabs(double(ref[i])));
        maxDiff = std::max(maxDiff, std::fabs(double(ours[i]) - double(ref[i])));
    }
    return maxDiff / maxRef;
}

// Features, subsampling, one block, the whole encoder, the start state of the predictor,
// the joint and the greedy TDT tokens agree with an independent NumPy forward pass.
// The subsampling is local: features shifted by whole encoder frames give the same rows,
// shifted, away from the start. The rows are computed in chunks, so rows on a chunk boundary
// in one run sit inside a chunk in the other.
TEST(ParakeetEncoderTest, SubsamplingIsTheSameAcrossItsChunkBoundaries) {
    const auto model = ParakeetModel::load(test::tinyParakeetModel());
    const int64_t d = model->hparams().dModel, shift = 5;
    ParakeetFeatures full;
    full.frames = 8 * 100 + 3;
    full.bins = model->hparams().featIn;
    full.data.resize(size_t(full.frames * full.bins));
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : full.data) v = normal(rng);
    ParakeetFeatures shifted = full;
    shifted.frames -= 8 * shift;
    shifted.data.erase(shifted.data.begin(), shifted.data.begin() + 8 * shift * full.bins);

    ggml::ThreadPool pool(3);
    ParakeetEncoder encoder(*model, pool, ggml::MatMulPrecision::exact);
    const std::vector<float> a = encoder.subsample(full), b = encoder.subsample(shifted);
    ASSERT_EQ(int64_t(a.size()) / d - shift, int64_t(b.size()) / d);
    const std::vector<float> expected(a.begin() + (shift + 2) * d, a.end());
    EXPECT_LT(relativeError(std::vector<float>(b.begin() + 2 * d, b.end()), expected), 1e-5);
}

TEST(ParakeetReference, ForwardPassMatchesTheNumpyReference) {
    const auto python = numpyPython();
    if (!python) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
    const QString script = mb::test::sourcePath(u"/tests/runtimes/parakeet/parakeet_reference.py");
    const std::string modelPath = test::tinyParakeetModel();

    // 2.3 s: an odd length, so the subsampling's ceilings and the padding frame matter.
    const std::vector<float> samples = test::testSpeech(36900);
    const QString samplesPath = QString::fromStdString(test::parakeetTestFile("samples.f32"));
    {
        QFile f(samplesPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 4));
    }
    const QString outDir = QString::fromStdString(test::parakeetTestFile("reference-out"));
    QDir().mkpath(outDir);
    QProcess p;
    p.start(*python, {script, QString::fromStdString(modelPath), samplesPath, outDir});
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const auto model = ParakeetModel::load(modelPath);
    const ParakeetHparams& hp = model->hparams();
    ggml::ThreadPool pool(3);
    const ParakeetFeatures features =
        parakeetFeatures(samples.data(), int64_t(samples.size()), model->melFilters(), hp.featIn, hp.preemph, pool);
    EXPECT_EQ(features.frames, 36900 / 160);
    EXPECT_LT(relativeError(features.data, readFloats(outDir + "/features.f32")), 1e-4);

    ParakeetEncoder encoder(*model, pool, ggml::MatMulPrecision::exact);
    std::vector<float> x = encoder.subsample(features);
    EXPECT_EQ(int64_t(x.size()) / hp.dModel, ParakeetEncoder::framesFor(features.frames));
    EXPECT_LT(relativeError(x, readFloats(outDir + "/subsampled.f32")), 1e-4);
    const int64_t T = int64_t(x.size()) / hp.dModel;
    encoder.block(0, x.data(), T);
    EXPECT_LT(relativeError(x, readFloats(outDir + "/block0.f32")), 1e-4);
    const std::vector<float> encoded = encoder.encode(features);
    EXPECT_LT(relativeError(encoded, readFloats(outDir + "/encoded.f32")), 1e-4);
    // The program's default: products that round their inputs, where the processor has a
    // path for that (bfloat16 tiles, 8-bit VNNI blocks).
    if (ggml::tilesAvailable() || ggml::vnniAvailable()) {
        ParakeetEncoder fast(*model, pool);
        EXPECT_LT(relativeError(fast.encode(features), readFloats(outDir + "/encoded.f32")), 2e-2);
    }

    ParakeetDecoder decoder(*model, pool);
    ParakeetPredictorState state;
    decoder.start(state);
    EXPECT_LT(relativeError(state.projected, readFloats(outDir + "/pred0.f32")), 1e-4);
    const std::vector<float> projection = decoder.projectEncoder(encoded.data(), T);
    EXPECT_LT(relativeError(decoder.jointLogits(projection.data(), state), readFloats(outDir + "/joint0.f32")), 1e-4);

    ParakeetPredictorState fresh;
    std::string ours;
    for (const TdtEmission& e : decoder.decode(encoded.data(), T, fresh)) {
        ours += std::to_string(e.token) + " " + std::to_string(e.frame) + " " + std::to_string(e.duration) + "\n";
    }
    QFile tokens(outDir + "/tokens.txt");
    ASSERT_TRUE(tokens.open(QIODevice::ReadOnly));
    EXPECT_EQ(ours, tokens.readAll().toStdString());
    EXPECT_FALSE(ours.empty());
}

}  // namespace
}  // namespace mb
