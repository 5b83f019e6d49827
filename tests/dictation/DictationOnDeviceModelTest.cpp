// The Clean Up pass of a dictation over the real on-device engine and runtime: the prompt,
// the generation and the fidelity check run on what the model answered, not on a script.
#include "RecordingControllerFixture.h"

#include "llm/LLMEngine.h"
#include "llm/RuntimeModelHandle.h"
#include "runtimes/llm/LlmSnapshotWriter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

namespace mb::test {
namespace {

// An engine over the model folder, loaded.
std::shared_ptr<LLMEngine> loadedEngine(const QString& folder) {
    auto engine = std::make_shared<LLMEngine>(
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("de"); },
        [folder](QString, LLMLoadProgressCallback, CancellationToken) -> QCoro::Task<std::shared_ptr<LLMModelHandle>> {
            const std::function<void(double)> noProgress;
            co_return co_await RuntimeModelHandle::load(folder, noProgress);
        });
    engine->downloadBase = [] { return testHome() + QStringLiteral("/no-base"); };
    runTask(engine->load(QStringLiteral("local/model"), {}, {}));
    return engine;
}

class DictationOnDeviceModel : public RecordingControllerFixture {};

TEST_F(DictationOnDeviceModel, CleanUpRunsOnTheRuntimeAndKeepsTheWordsOfARandomModelOut) {
    llm::LlmSnapshotShape shape = llm::LlmSnapshotShape::tinyQwen35();
    shape.textFiles = true;
    const QString folder = testHome() + QStringLiteral("/talk-tiny-model");
    if (!QFile::exists(folder + "/config.json")) llm::writeLlmSnapshot(folder.toStdString(), shape);
    onDeviceEngine = loadedEngine(folder);

    LogCapture log;
    const QString spoken = QStringLiteral("bitte schick mir den bericht heute");
    const RecordingController::ProcessedText out = runTask(controller->processTranscription(spoken, true, true));
    EXPECT_TRUE(log.contains(QStringLiteral("LLMEngine: maxTokens="))) << "the pass reached the engine";
    EXPECT_TRUE(log.contains(QStringLiteral("generation done in")) || log.contains(QStringLiteral("EMPTY output")))
        << "the runtime generated";
    // Random weights cannot reproduce the spoken words, so the words as spoken go out.
    EXPECT_EQ(out.text, spoken);
    EXPECT_FALSE(out.llmApplied);
}

TEST_F(DictationOnDeviceModel, CleanUpOnASmallRealModel) {
    const std::optional<QString> config = sharedPath(QStringLiteral("models/mlx-community/Qwen3.5-2B-4bit/config.json"));
    if (!config) GTEST_SKIP() << "no small language model on this machine (shared models/mlx-community/Qwen3.5-2B-4bit)";
    onDeviceEngine = loadedEngine(QFileInfo(*config).absolutePath());
    settings->setInputLanguage(QStringLiteral("en"));
    const QString spoken = QStringLiteral("um so please send me the report today");
    const RecordingController::ProcessedText out = runTask(controller->processTranscription(spoken, true, true));
    EXPECT_TRUE(out.llmApplied) << out.text.toStdString();
    EXPECT_TRUE(out.text.contains(QStringLiteral("report"), Qt::CaseInsensitive)) << out.text.toStdString();
}

}  // namespace
}  // namespace mb::test
