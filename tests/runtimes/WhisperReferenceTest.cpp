#include "WhisperTestModels.h"

#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/whisper/WhisperMel.h"
#include "runtimes/whisper/WhisperModel.h"
#include "runtimes/whisper/WhisperNetwork.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <random>

namespace mb {
namespace {

using test::numpyPython;
using test::readFloats;


// Largest difference relative to the reference's largest magnitude.
double relativeError(const float* ours, const std::vector<float>& ref, size_t offset, size_t n) {
    double maxRef = 1e-6, maxDiff = 0.0;
    for (size_t i = 0; i < n; ++i) {
        maxRef = std::max(maxRef, std::fabs(double(ref[offset + i])));
        maxDiff = std::max(maxDiff, std::fabs(double(ours[i]) - double(ref[offset + i])));
    }
    return maxDiff / maxRef;
}

struct ReferenceCase {
    const char* name;
    std::function<ggml::GgmlType(const std::string&)> matrixType;
};

class WhisperReference : public ::testing::TestWithParam<ReferenceCase> {};

// Mel, encoder output and the decoder's logits after every token of a prompt agree with
// an independent NumPy forward pass of the model definition.
TEST_P(WhisperReference, ForwardPassMatchesTheNumpyReference) {
    const auto python = numpyPython();
    if (!python) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
    const QString script = QStringLiteral(MB_SOURCE_DIR "/tests/runtimes/whisper_reference.py");

    WhisperModelWriter writer(test::tinyWhisperHparams(), 21, 0.2f, GetParam().matrixType);
    const std::string modelPath = test::testFile(std::string("reference-") + GetParam().name + ".bin");
    writer.write(modelPath);

    // 4 s of a rising tone in noise, quiet at the start.
    std::vector<float> samples(64000);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::min(1.0, t) * std::sin(2 * M_PI * (200.0 + 400.0 * t) * t)) + noise(rng);
    }
    const QString samplesPath = QString::fromStdString(test::testFile("samples.f32"));
    {
        QFile f(samplesPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 4));
    }
    const std::vector<int32_t> tokens{50258, 50259, 50359, 50364, 1000, 2000, 13, 50414, 50414, 400};
    QStringList tokenText;
    for (int32_t t : tokens) tokenText << QString::number(t);
    const QString outDir = QString::fromStdString(test::testFile(std::string("reference-out-") + GetParam().name));
    QDir().mkpath(outDir);

    QProcess p;
    p.start(*python, {script, QString::fromStdString(modelPath), samplesPath, tokenText.join(','), outDir});
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const auto model = WhisperModel::load(modelPath);
    const auto& hp = model->hparams();
    ggml::ThreadPool pool(3);
    const WhisperMel mel = WhisperMel::compute(samples.data(), int64_t(samples.size()), model->melFilters(), hp.nMels, pool);
    const auto refMel = readFloats(outDir + "/mel.f32");
    ASSERT_EQ(refMel.size(), mel.data.size());
    double melDiff = 0.0;
    for (size_t i = 0; i < refMel.size(); ++i) melDiff = std::max(melDiff, std::fabs(double(refMel[i]) - mel.data[i]));
    EXPECT_LT(melDiff, 2e-4);

    WhisperNetwork network(*model, pool);
    std::vector<float> window(size_t(hp.nMels) * WhisperMel::kWindowFrames);
    mel.window(0, window.data());
    network.encode(window.data());
    const auto refEncoder = readFloats(outDir + "/encoder.f32");
    ASSERT_EQ(refEncoder.size(), network.encoderOutput().size());
    EXPECT_LT(relativeError(network.encoderOutput().data(), refEncoder, 0, refEncoder.size()), 1e-4);

    const auto refLogits = readFloats(outDir + "/logits.f32");
    ASSERT_EQ(refLogits.size(), tokens.size() * size_t(hp.nVocab));
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE("after token " + std::to_string(i));
        const float* logits = network.decode(tokens[i], true);
        // The cross-attention keys and values are kept as halves.
        EXPECT_LT(relativeError(logits, refLogits, i * size_t(hp.nVocab), size_t(hp.nVocab)), 2e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, WhisperReference,
    ::testing::Values(ReferenceCase{"f16", [](const std::string&) { return ggml::GgmlType::f16; }},
                      // Every quantised type and f32, spread over the matrices.
                      ReferenceCase{"mixed",
                                    [](const std::string& name) {
                                        static const ggml::GgmlType types[] = {
                                            ggml::GgmlType::q4_0, ggml::GgmlType::q4_1, ggml::GgmlType::q5_0,
                                            ggml::GgmlType::q5_1, ggml::GgmlType::q8_0, ggml::GgmlType::f32};
                                        return types[std::hash<std::string>{}(name) % 6];
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mb
