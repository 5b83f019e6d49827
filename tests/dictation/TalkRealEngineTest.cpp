// The whole stop path over the real Whisper engine and a random model: the final pass, the
// filters and the delivery run on what the runtime recognised, not on a script.
#include "TalkTestSupport.h"

#include "models/ModelManager.h"
#include "runtimes/whisper/WhisperModelWriter.h"
#include "speech/whisper/TranscriptionEngine.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

TEST(TalkRealEngine, TheStopCarriesWhatTheRuntimeHeardIntoTheFieldAndTheHistory) {
    QTemporaryDir storage;
    const QString variant = QStringLiteral("openai_whisper-tiny");
    const QString folder = ModelManager::whisperVariantFolder(storage.path(), variant);
    QDir().mkpath(folder);
    WhisperModelWriter(whisperHyperParameters(64, 2, 2, 2), 7, 0.2f, [](const std::string&) { return ggml::GgmlType::f16; })
        .write((folder + QStringLiteral("/ggml-tiny.bin")).toStdString());
    auto engine = std::make_shared<TranscriptionEngine>();
    engine->downloadBase = [&storage] { return storage.path(); };
    runTask(engine->loadModel(variant));

    TalkHarness h;
    h.speechEngine = engine;
    h.start();
    h.recorder->samples = tone(3.0);
    LogCapture log;
    h.stop();

    ASSERT_EQ(h.history->entries().size(), 1) << "the random model heard nothing";
    const auto& entry = h.history->entries()[0];
    EXPECT_FALSE(entry.text.isEmpty());
    EXPECT_FALSE(entry.text.contains(QStringLiteral("  ")));
    EXPECT_EQ(entry.text, entry.text.trimmed());
    ASSERT_EQ(h.injected.size(), 1);
    EXPECT_EQ(h.injected[0].first, entry.text);
    EXPECT_TRUE(log.contains(QStringLiteral("■ stopRecording: final transcription done in")));
    EXPECT_EQ(h.settled, 1);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
}

}  // namespace
}  // namespace mb::test
