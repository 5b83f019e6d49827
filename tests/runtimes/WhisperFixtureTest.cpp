#include "runtimes/whisper/WavFile.h"
#include "runtimes/whisper/WhisperRecognizer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace mb {
namespace {

// Greedy token ids of an independent, widely used runtime on two random-weight
// models; the leading ids where its choices are clear must be ours too.
TEST(WhisperFixture, GreedyTokensMatchAnIndependentRuntime) {
    const auto expectedPath = test::sharedPath("fixtures/whisper/expected.json");
    const auto wavPath = test::sharedPath("fixtures/whisper/jfk.wav");
    if (!expectedPath || !wavPath) GTEST_SKIP() << "the shared Whisper cross-check fixture is not in this clone";
    QFile file(*expectedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const auto samples = readWav16kMono(wavPath->toStdString());
    ASSERT_EQ(samples.size(), 176000u);

    int compared = 0;
    for (const auto& modelValue : root.value("models").toArray()) {
        const QJsonObject model = modelValue.toObject();
        const auto modelPath = test::sharedPath("fixtures/whisper/" + model.value("file").toString());
        ASSERT_TRUE(modelPath.has_value());
        WhisperRecognizer recognizer;
        recognizer.setThreadCount(4);
        // The fixture's wide weights make every choice sharp for exact floats, not for rounding.
        recognizer.setEncoderPrecision(ggml::MatMulPrecision::exact);
        recognizer.load(modelPath->toStdString());
        for (const auto& runValue : model.value("runs").toArray()) {
            const QJsonObject run = runValue.toObject();
            if (!run.value("reference").toBool()) continue;
            SCOPED_TRACE((model.value("file").toString() + " " + run.value("name").toString()).toStdString());
            WhisperDecodingOptions o;
            o.language = "en";
            o.temperatureFallbackCount = 0;
            o.suppressBlank = true;
            o.withoutTimestamps = !run.value("timestamps").toBool();
            if (!o.withoutTimestamps) o.maxInitialTimestamp = 1.0f;
            o.compressionRatioThreshold.reset();
            o.logProbThreshold.reset();
            o.noSpeechThreshold.reset();
            const auto results = recognizer.transcribe(samples, o);
            std::vector<int32_t> ours;
            for (const auto& r : results) {
                for (const auto& s : r.segments) ours.insert(ours.end(), s.tokens.begin(), s.tokens.end());
            }
            std::vector<int32_t> expected;
            for (const auto& v : run.value("result").toObject().value("token_ids").toArray()) expected.push_back(v.toInt());
            const int n = run.value("compare_strictly_first_n").toInt();
            ASSERT_GT(n, 0);
            ASSERT_GE(int(ours.size()), n);
            ASSERT_GE(int(expected.size()), n);
            EXPECT_EQ(std::vector<int32_t>(ours.begin(), ours.begin() + n),
                      std::vector<int32_t>(expected.begin(), expected.begin() + n));
            ++compared;
        }
    }
    EXPECT_EQ(compared, 4);
}

}  // namespace
}  // namespace mb
