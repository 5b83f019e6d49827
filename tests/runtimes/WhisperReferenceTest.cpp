#include "WhisperTestModels.h"

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/whisper/WhisperMel.h"
#include "runtimes/whisper/WhisperModel.h"
#include "runtimes/whisper/WhisperNetwork.h"
#include "runtimes/whisper/WhisperRecognizer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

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

// 4 s of a rising tone in noise, quiet at the start, written where the reference reads it.
std::vector<float> writeTestSignal(const QString& path) {
    std::vector<float> samples(64000);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::min(1.0, t) * std::sin(2 * M_PI * (200.0 + 400.0 * t) * t)) + noise(rng);
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 4));
    return samples;
}

// Runs the reference script; an empty string when it succeeded, else why not.
std::string runReference(const QString& python, const QStringList& arguments) {
    QProcess p;
    p.start(python, QStringList{mb::test::sourcePath(u"/tests/runtimes/whisper_reference.py")} + arguments);
    if (!p.waitForFinished(600000)) return "the reference did not finish";
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return p.readAllStandardError().toStdString();
    return {};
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

    WhisperModelWriter writer(test::tinyWhisperHparams(), 21, 0.2f, GetParam().matrixType);
    const std::string modelPath = test::testFile(std::string("reference-") + GetParam().name + ".bin");
    writer.write(modelPath);
    const QString samplesPath = QString::fromStdString(test::testFile("samples.f32"));
    const auto samples = writeTestSignal(samplesPath);
    const std::vector<int32_t> tokens{50258, 50259, 50359, 50364, 1000, 2000, 13, 50414, 50414, 400};
    QStringList tokenText;
    for (int32_t t : tokens) tokenText << QString::number(t);
    const QString outDir = QString::fromStdString(test::testFile(std::string("reference-out-") + GetParam().name));
    QDir().mkpath(outDir);
    const std::string failure =
        runReference(*python, {QString::fromStdString(modelPath), samplesPath, tokenText.join(','), outDir});
    ASSERT_TRUE(failure.empty()) << failure;

    const auto model = WhisperModel::load(modelPath);
    const auto& hp = model->hparams();
    ggml::ThreadPool pool(3);
    const WhisperMel mel = WhisperMel::compute(samples.data(), int64_t(samples.size()), model->melFilters(), hp.nMels, pool);
    const auto refMel = readFloats(outDir + "/mel.f32");
    ASSERT_EQ(refMel.size(), mel.data.size());
    double melDiff = 0.0;
    for (size_t i = 0; i < refMel.size(); ++i) melDiff = std::max(melDiff, std::fabs(double(refMel[i]) - mel.data[i]));
    EXPECT_LT(melDiff, 2e-4);

    WhisperNetwork network(*model, pool, ggml::MatMulPrecision::exact);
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

// The default path's encoder output and logits are the same bit for bit at any thread count,
// so that a window's tokens do not depend on how many threads ran: over enough tokens that the
// self-attention goes from one thread to a head a task, each stage of a step ending before the
// next reads its outputs.
TEST(WhisperNetwork, EncoderAndLogitsAreTheSameAtAnyThreadCount) {
    const std::string modelPath = test::testFile("threads.bin");
    test::tinyWhisperWriter(9, 0.3f).write(modelPath);
    const auto model = WhisperModel::load(modelPath);
    const auto& hp = model->hparams();
    const auto samples = writeTestSignal(QString::fromStdString(test::testFile("threads-samples.f32")));
    ggml::ThreadPool melPool(1);
    const WhisperMel mel = WhisperMel::compute(samples.data(), int64_t(samples.size()), model->melFilters(), hp.nMels, melPool);
    std::vector<float> window(size_t(hp.nMels) * WhisperMel::kWindowFrames);
    mel.window(0, window.data());
    std::vector<float> firstEncoded, firstLogits;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ggml::ThreadPool pool(threads);
        WhisperNetwork network(*model, pool);
        network.encode(window.data());
        std::vector<int32_t> tokens{50258, 50259, 50359};
        for (int32_t i = 0; i < 140; ++i) tokens.push_back(1000 + 37 * i);
        std::vector<float> logits;
        for (const int32_t token : tokens) {
            const float* l = network.decode(token, true);
            logits.insert(logits.end(), l, l + hp.nVocab);
        }
        if (firstEncoded.empty()) {
            firstEncoded = network.encoderOutput();
            firstLogits = logits;
            continue;
        }
        ASSERT_EQ(network.encoderOutput().size(), firstEncoded.size());
        EXPECT_EQ(std::memcmp(network.encoderOutput().data(), firstEncoded.data(), firstEncoded.size() * sizeof(float)), 0)
            << "the encoder's output differs from one thread's";
        EXPECT_EQ(std::memcmp(logits.data(), firstLogits.data(), logits.size() * sizeof(float)), 0)
            << "the logits differ from one thread's";
    }
}

// A model for the greedy comparison: its widths, seed, weights' spread and the token
// embedding's (which sets the logits' scale), and how many steps it must compare at least.
struct GreedyCase {
    const char* name;
    int32_t state, heads, layers;
    uint32_t seed;
    float stddev, embedding;
    size_t leastCompared;
};

void PrintTo(const GreedyCase& c, std::ostream* os) { *os << c.name; }

class WhisperReferenceGreedy : public ::testing::TestWithParam<GreedyCase> {};

// Greedy decoding of a whole window (timestamp rules included) on the default path gives the
// float64 reference's tokens. A step whose two best logits lie within 1e-3 of the logit scale
// (or whose timestamp-probability rule is that close to deciding the other way) could go either
// way under any rounding: the comparison ends there.
TEST_P(WhisperReferenceGreedy, TokensMatchTheFloat64Reference) {
    const auto python = numpyPython();
    if (!python) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
    const GreedyCase& c = GetParam();
    constexpr int kSteps = 48;
    WhisperModelWriter writer(whisperHyperParameters(c.state, c.heads, c.layers, c.layers), c.seed, c.stddev,
                              [](const std::string&) { return ggml::GgmlType::f16; });
    writer.find("decoder.token_embedding.weight")->stddev = c.embedding;
    const std::string modelPath = test::testFile(std::string("greedy-") + c.name + ".bin");
    writer.write(modelPath);
    const QString samplesPath = QString::fromStdString(test::testFile("greedy-samples.f32"));
    const auto samples = writeTestSignal(samplesPath);
    const QString outFile = QString::fromStdString(test::testFile(std::string("greedy-reference-") + c.name + ".txt"));
    const std::string failure = runReference(*python, {QStringLiteral("--greedy"), QString::fromStdString(modelPath),
                                                       samplesPath, QStringLiteral("50258,50259,50359"),
                                                       QString::number(kSteps), outFile});
    ASSERT_TRUE(failure.empty()) << failure;
    struct Step {
        int32_t token;
        double gap, scale, margin;
    };
    std::vector<Step> reference;
    {
        QFile f(outFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QByteArray& line : f.readAll().split('\n')) {
            const auto fields = line.split(' ');
            if (fields.size() == 4)
                reference.push_back({fields[0].toInt(), fields[1].toDouble(), fields[2].toDouble(), fields[3].toDouble()});
        }
    }
    ASSERT_FALSE(reference.empty());

    WhisperRecognizer recognizer;
    recognizer.setThreadCount(4);
    recognizer.load(modelPath);
    WhisperDecodingOptions o;
    o.language = "en";
    o.sampleLength = kSteps;
    const std::vector<int32_t> ours = recognizer.firstWindowTokens(samples, o);

    const int32_t eot = recognizer.model()->vocabulary().special().eot;
    size_t compared = 0;
    for (; compared < reference.size(); ++compared) {
        const Step& r = reference[compared];
        if (r.gap < 1e-3 * r.scale || r.margin < 1e-3 * r.scale) {
            std::printf("step %zu is a near-tie (gap %.3g, margin %.3g, scale %.3g): compared up to it\n", compared,
                        r.gap, r.margin, r.scale);
            break;
        }
        SCOPED_TRACE("step " + std::to_string(compared));
        if (r.token == eot) {
            EXPECT_EQ(ours.size(), compared) << "the reference ends the window here";
            break;
        }
        ASSERT_LT(compared, ours.size()) << "our decoding ended early";
        ASSERT_EQ(ours[compared], r.token) << "the reference's top-two gap here is " << r.gap;
    }
    std::printf("%zu of %zu steps compared\n", compared, reference.size());
    // The models' choices are sharp: most of the window is compared.
    EXPECT_GE(compared, c.leastCompared);
}

INSTANTIATE_TEST_SUITE_P(
    Models, WhisperReferenceGreedy,
    ::testing::Values(
        // Base size: runs through 45 varied tokens to a timestamp past the audio. Rounding the
        // encoder's products to bfloat16 took another token at the first step here, and at the
        // 21st and the 7th on the small models with sharper weights below.
        GreedyCase{"base", 512, 8, 6, 4, 0.2f, 1.0f, 24},
        GreedyCase{"sharpA", 128, 2, 2, 2, 0.3f, 2.0f, 40}, GreedyCase{"sharpB", 128, 2, 2, 2, 0.45f, 2.0f, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// The same on the lower kernel levels this processor has (the row kernels of the decoder and
// the encoder's element-wise steps differ by level), each in a child process with MB_GGML_CPU
// set: the level is chosen once per process.
TEST(WhisperKernelLevels, TheDefaultPathKeepsTheReferenceTokensOnEveryLevel) {
    if (std::getenv("MB_GGML_CPU")) GTEST_SKIP() << "MB_GGML_CPU is set: this process runs one level only";
    if (!numpyPython()) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ggml::CpuLevel here = ggml::cpuPlan().kernels;
    for (const auto& [name, level] : {std::pair{"avx2", ggml::CpuLevel::avx2}, std::pair{"generic", ggml::CpuLevel::generic}}) {
        if (int(level) >= int(here)) {
            std::printf("the %s level is this process's own or above it: not run in a child\n", name);
            continue;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MB_GGML_CPU"), QString::fromLatin1(name));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(self),
                    {QStringLiteral("--gtest_filter=Models/WhisperReferenceGreedy.TokensMatchTheFloat64Reference/sharp*")});
        ASSERT_TRUE(child.waitForFinished(600000)) << name;
        const std::string out = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << name << ":\n" << out;
        EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << name << ":\n" << out;
    }
}

}  // namespace
}  // namespace mb
