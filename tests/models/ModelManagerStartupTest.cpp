// The manager as start-up builds it: the production folders of the test home, connected to
// the real speech and language-model managers.
#include "ModelManagerTestSupport.h"

#include "llm/LLMManager.h"
#include "models/ModelStorage.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "runtimes/WhisperTestModels.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "settings/TaskScheduler.h"
#include "speech/manager/EngineManager.h"
#include "speech/manager/STTManager.h"
#include "speech/whisper/TranscriptionEngine.h"
#include "support/fakes/RunTask.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

TEST(ModelManagerStartup, TheModelsInTheHomeAreListedAndASpeechModelLoadRefreshesThem) {
    const QString small = u"openai_whisper-small"_s;
    const QString turbo = u"openai_whisper-large-v3_turbo"_s;
    const QString base = ModelStorage::hubDownloadBase();
    const QString smallFolder = ModelManager::whisperVariantFolder(base, small);
    const QString turboFolder = ModelManager::whisperVariantFolder(base, turbo);
    QDir(smallFolder).removeRecursively();
    QDir(turboFolder).removeRecursively();
    QDir().mkpath(smallFolder);
    tinyWhisperWriter().write((smallFolder + u"/ggml-small.bin"_s).toStdString());

    ModelManager models;
    EXPECT_TRUE(models.downloadedModels().contains(small));
    EXPECT_FALSE(models.downloadedModels().contains(turbo));

    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    settings.setInputLanguage(u"ja"_s);
    settings.setActiveWhisperModel(small);
    ManualTaskScheduler timers;
    StatusManager status(settings);
    status.announce = [](const QString&, int) {};
    status.scheduler = timers.scheduler();
    auto stt = std::make_unique<STTManager>(status, settings, std::make_shared<TranscriptionEngine>());
    stt->makeNetworkMonitor = [] { return std::unique_ptr<NetworkPathMonitor>(new FakeNetworkPathMonitor()); };
    auto llm = std::make_shared<LLMManager>(status, settings);
    EngineManager engines(status, settings, std::move(stt), llm);
    engines.logMemory = [](const QString&) {};
    engines.wireCallbacks();

    models.connect(*llm, engines.sttManager());
    EXPECT_FALSE(models.isLoadingModel(u"mlx-community/Qwen3.5-2B-4bit"_s));
    EXPECT_FALSE(models.parakeetFellBackToWhisper());
    EXPECT_FALSE(models.speechModelLoadFailed());

    // A copy that arrives later shows after the next successful model load.
    writeModelFile(turboFolder + u"/ggml-large-v3-turbo.bin"_s);
    QSignalSpy downloaded(&models, &ModelManager::downloadedModelsChanged);
    runTask(engines.start([] {}));
    ASSERT_EQ(engines.sttManager().loadedWhisperModel(), small);
    EXPECT_EQ(downloaded.count(), 1);
    EXPECT_TRUE(models.downloadedModels().contains(turbo));

    QSignalSpy failed(&models, &ModelManager::speechModelLoadFailedChanged);
    status.setModelLoadFailureMessage(u"Speech model: broken"_s);
    status.setStatus(AppStatus::error(u"Speech model: broken"_s));
    EXPECT_TRUE(models.speechModelLoadFailed());
    EXPECT_GE(failed.count(), 1);

    QDir(smallFolder).removeRecursively();
    QDir(turboFolder).removeRecursively();
}
