#include "FakeLLMManager.h"
#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "runtimes/WhisperTestModels.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "settings/TaskScheduler.h"
#include "speech/manager/EngineManager.h"
#include "speech/whisper/TranscriptionEngine.h"
#include "support/fakes/RunTask.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace Qt::Literals::StringLiterals;

namespace {

// The launch as the application runs it: the real engines, with a small Whisper model in
// the storage base, over in-memory settings.
class EngineManagerLaunch : public ::testing::Test {
protected:
    EngineManagerLaunch() {
        const QString folder = ModelManager::whisperVariantFolder(ModelStorage::hubDownloadBase(), variant);
        QDir().mkpath(folder);
        mb::test::tinyWhisperWriter().write((folder + u"/ggml-small.bin"_s).toStdString());
        settings.setActiveWhisperModel(variant);
        status.announce = [](const QString&, int) {};
        status.scheduler = timers.scheduler();
    }

    std::unique_ptr<EngineManager> makeEngines() {
        auto stt = std::make_unique<STTManager>(status, settings, std::make_shared<TranscriptionEngine>());
        stt->makeNetworkMonitor = [] { return std::unique_ptr<NetworkPathMonitor>(new FakeNetworkPathMonitor()); };
        auto engines =
            std::make_unique<EngineManager>(status, settings, std::move(stt), std::make_shared<mb::test::FakeLLMManager>());
        engines->logMemory = [](const QString&) {};
        engines->wireCallbacks();
        return engines;
    }

    const QString variant = u"openai_whisper-small"_s;
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    ManualTaskScheduler timers;
    StatusManager status{settings};
};

}  // namespace

TEST_F(EngineManagerLaunch, TheRealWhisperEngineLoadsTheModelOnDisk) {
    settings.setInputLanguage(u"ja"_s);
    const auto owner = makeEngines();
    EngineManager& engines = *owner;
    EXPECT_TRUE(STTManager::defaultWhisperModelIsLocal(variant));
    mb::test::runTask(engines.start([] {}));
    EXPECT_EQ(engines.sttManager().loadedWhisperModel(), variant);
    EXPECT_TRUE(engines.isSpeechModelLoaded());
    EXPECT_FALSE(status.modelLoadFailureMessage());
    EXPECT_TRUE(mb::test::runTask(engines.sttManager().transcriptionEngine()->isLoaded()));
    EXPECT_EQ(status.status().text(), u"Compiling speech model for your computer..."_s);
}

TEST_F(EngineManagerLaunch, WhenTheParakeetModelCannotBeFetchedTheWhisperModelOnDiskServes) {
    settings.setInputLanguage(u"de"_s);
    const auto engines = makeEngines();
    mb::test::runTask(engines->start([] {}));
    EXPECT_TRUE(engines->sttManager().parakeetFellBackToWhisper());
    EXPECT_EQ(engines->sttManager().loadedWhisperModel(), variant);
    ASSERT_TRUE(status.actionBanner());
    EXPECT_EQ(status.actionBanner()->message, STTManager::fallbackBannerText());
    EXPECT_TRUE(mb::test::runTask(engines->sttManager().transcriptionEngine()->isLoaded()));
}

TEST_F(EngineManagerLaunch, WithoutTheParakeetModelOrAWhisperModelTheFailureIsClear) {
    settings.setInputLanguage(u"de"_s);
    settings.setActiveWhisperModel(u"openai_whisper-large-v3_turbo"_s);  // not on disk
    const auto engines = makeEngines();
    mb::test::runTask(engines->start([] {}));
    EXPECT_TRUE(status.status().is(AppStatus::Case::error));
    // The hub is unreachable in tests, so the Parakeet model cannot be fetched either: the
    // engine's error around the lost connection reads as the offline case, with its retry.
    EXPECT_EQ(status.status().text(), STTManager::offlineText());
    EXPECT_TRUE(status.isShowingModelLoadFailure());
}
