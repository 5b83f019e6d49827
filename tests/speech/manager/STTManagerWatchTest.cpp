#include "SpeechManagerFixture.h"

#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "runtimes/WhisperTestModels.h"

#include <QDir>
#include <QFile>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The speech side after a good launch and the start of observing, with the status ready.
class STTWatch : public SpeechManagerFixture {
protected:
    void launch() {
        runTask(engines->start([this] { ++restarts; }));
        status->setStatus(AppStatus::ready());
        engines->startObserving();
    }
};

const QString parakeetID = u"parakeet-tdt-0.6b-v3"_s;

}  // namespace

TEST_F(STTWatch, AModelChangeWhileIdleReloadsAndArmsTheWatchAgain) {
    launch();
    settings->setActiveWhisperModel(turboModel);
    settle();
    EXPECT_EQ(initialEngine->loads, (QStringList{smallModel, turboModel}));
    EXPECT_EQ(stt().loadedWhisperModel(), turboModel);
    EXPECT_TRUE(stt().isModelWatchArmed());

    settings->setActiveWhisperModel(smallModel);
    settle();
    EXPECT_EQ(initialEngine->loads.size(), 3);
}

TEST_F(STTWatch, AChangeBackToTheLoadedModelBeforeTheHandlerRunsCausesNoReload) {
    launch();
    settings->setActiveWhisperModel(turboModel);
    settings->setActiveWhisperModel(smallModel);
    settle();
    EXPECT_EQ(initialEngine->loads, QStringList{smallModel});
    EXPECT_TRUE(stt().isModelWatchArmed());
}

TEST_F(STTWatch, AChangeDuringACaptureWaitsForTheDrain) {
    launch();
    for (const AppStatus busy : {AppStatus::recording(), AppStatus::processing(), AppStatus::launching(u"x"_s)}) {
        status->setStatus(busy);
        settings->setActiveWhisperModel(settings->activeWhisperModel() == smallModel ? turboModel : smallModel);
        settle();
        EXPECT_TRUE(stt().pendingWhisperReload());
        EXPECT_TRUE(stt().isModelWatchArmed());
        EXPECT_EQ(initialEngine->loads.size(), 1);
    }
    status->setStatus(AppStatus::ready());
    runTask(engines->drainPendingReloads());
    EXPECT_FALSE(stt().pendingWhisperReload());
    EXPECT_EQ(initialEngine->loads.size(), 2);
    EXPECT_EQ(stt().loadedWhisperModel(), settings->activeWhisperModel());
}

TEST_F(STTWatch, WithParakeetLoadedAModelChangeReloadsParakeetAndTheWatchStaysArmed) {
    useParakeet();
    launch();
    ASSERT_EQ(stt().loadedWhisperModel(), parakeetID);
    settings->setActiveWhisperModel(turboModel);
    settle();
    EXPECT_EQ(made.size(), 1u);  // the same Parakeet engine, loaded again
    EXPECT_EQ(made[0].engine->loads, (QStringList{parakeetID, parakeetID}));
    EXPECT_EQ(stt().loadedWhisperModel(), parakeetID);
    // The Parakeet reload arms the watch it used up, so the next change is seen as well.
    EXPECT_TRUE(stt().isModelWatchArmed());
    settings->setActiveWhisperModel(smallModel);
    settle();
    EXPECT_EQ(made[0].engine->loads.size(), 3);
}

TEST_F(STTWatch, AfterAFallbackAModelChangeTriesParakeetAgainAndFallsBackToTheNewModel) {
    useParakeet();
    localWhisper = {smallModel, turboModel};
    configure = [](STTEngineType type, ScriptedEngine& e) {
        if (type == STTEngineType::parakeet) e.loadError = std::make_exception_ptr(std::runtime_error("x"));
    };
    launch();
    ASSERT_TRUE(stt().parakeetFellBackToWhisper());
    settings->setActiveWhisperModel(turboModel);
    settle();
    ASSERT_EQ(made.size(), 4u);  // Parakeet, Whisper, then both again
    EXPECT_EQ(made[2].type, STTEngineType::parakeet);
    EXPECT_EQ(made[3].engine->loads, QStringList{turboModel});
    EXPECT_EQ(stt().loadedWhisperModel(), turboModel);
    EXPECT_FALSE(status->backendLog().contains(u"Parakeet model loaded successfully."_s));
}

TEST_F(STTWatch, ASwitchReplacesTheEngineAndARunningReloadOfTheOtherFamilyIsCancelled) {
    runTask(stt().loadModel());
    status->setStatus(AppStatus::ready());
    useParakeet();
    auto gate = std::make_shared<AsyncEvent>();
    configure = [gate](STTEngineType type, ScriptedEngine& e) {
        if (type == STTEngineType::parakeet) e.loadGate = gate;
    };
    LogCapture logs;
    stt().switchEngine();
    EXPECT_TRUE(stt().loadedWhisperModel().isEmpty());
    settle();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].engine->loads, QStringList{parakeetID});  // waiting in its load

    settings->setInputLanguage(u"ja"_s);
    stt().switchEngine();
    settle();
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
    gate->set();
    settle();
    EXPECT_TRUE(logs.contains(u"Parakeet model reload cancelled: "_s));
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
    EXPECT_EQ(stt().transcriptionEngine(), made[1].engine);
    EXPECT_TRUE(status->status().is(AppStatus::Case::ready));
}

TEST_F(STTWatch, ReloadIfModelChangedReloadsOnlyWhatDiffers) {
    launch();
    runTask(stt().reloadIfModelChanged());
    EXPECT_EQ(initialEngine->loads.size(), 1);
    settings->setSttEngineOverride(STTEngineType::whisper);
    status->setStatus(AppStatus::recording());  // keeps the watch from acting first
    settings->setActiveWhisperModel(turboModel);
    settle();
    status->setStatus(AppStatus::ready());
    runTask(stt().reloadIfModelChanged());
    EXPECT_EQ(initialEngine->loads.last(), turboModel);
}

// --- The network retry ---------------------------------------------------------------

TEST_F(STTWatch, AnOfflineFailureRetriesOnceWhenTheNetworkComesBack) {
    stt().startNetworkMonitor();
    network(false);
    initialEngine->downloadError = failure("unreachable");
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), STTManager::offlineText());
    EXPECT_FALSE(stt().failedBeforeFirstReport());

    LogCapture logs;
    network(true);
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(stt().retryWhenOnline());
    EXPECT_TRUE(logs.contains(u"Network is back — retrying the failed speech model load"_s));
    network(false);
    network(true);
    EXPECT_EQ(restarts, 1);
}

TEST_F(STTWatch, AFailureTheUserMovedPastIsNotRetried) {
    stt().startNetworkMonitor();
    network(false);
    initialEngine->downloadError = failure("unreachable");
    runTask(stt().loadModel());
    status->setStatus(AppStatus::ready());
    network(true);
    EXPECT_EQ(restarts, 0);
}

TEST_F(STTWatch, AFailureBeforeTheFirstReportBecomesOfflineWhenThatReportIsUnsatisfied) {
    stt().startNetworkMonitor();
    initialEngine->downloadError = failure("unreachable");
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), u"Speech model: unreachable"_s);
    EXPECT_TRUE(stt().failedBeforeFirstReport());

    network(false);
    EXPECT_EQ(status->status().text(), STTManager::offlineText());
    EXPECT_EQ(status->modelLoadFailureMessage(), STTManager::offlineText());
    network(true);
    EXPECT_EQ(restarts, 1);
}

TEST_F(STTWatch, AFailureBeforeASatisfiedFirstReportIsNotRetried) {
    stt().startNetworkMonitor();
    initialEngine->downloadError = failure("unreachable");
    runTask(stt().loadModel());
    network(true);
    network(true);
    EXPECT_EQ(status->status().text(), u"Speech model: unreachable"_s);
    EXPECT_EQ(restarts, 0);
}

TEST_F(STTWatch, TheNetworkMonitorStartsOnceAndStopsAtShutdown) {
    stt().startNetworkMonitor();
    NetworkPathMonitor* first = stt().networkMonitor();
    stt().startNetworkMonitor();
    EXPECT_EQ(stt().networkMonitor(), first);
    engines->shutdown();
    EXPECT_EQ(stt().networkMonitor(), nullptr);
}

// --- Whether a Whisper model is on disk ------------------------------------------------------

TEST(WhisperModelOnDisk, OnlyACompleteReadableModelFileCounts) {
    const QString variant = u"openai_whisper-tiny"_s;
    const QString folder = ModelManager::whisperVariantFolder(ModelStorage::hubDownloadBase(), variant);
    const QString file = folder + u"/ggml-tiny.bin"_s;
    EXPECT_FALSE(STTManager::defaultWhisperModelIsLocal(variant));

    ASSERT_TRUE(QDir().mkpath(folder));
    tinyWhisperWriter().write(file.toStdString());
    EXPECT_TRUE(STTManager::defaultWhisperModelIsLocal(variant));

    // Cut short, or not a model at all: present, but no fall-back may rest on it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
    f.close();
    EXPECT_FALSE(STTManager::defaultWhisperModelIsLocal(variant));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<html>Not found</html>");
    f.close();
    EXPECT_FALSE(STTManager::defaultWhisperModelIsLocal(variant));
}

TEST(ParakeetModelOnDisk, TheMissingToolkitHasNoModels) { EXPECT_FALSE(STTManager::defaultParakeetModelIsLocal()); }
