#include "SpeechManagerFixture.h"

#include "runtimes/hub/HubError.h"
#include "runtimes/parakeet/ParakeetToolkit.h"
#include "speech/TranscriptionError.h"

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using STTLaunchLoad = SpeechManagerFixture;

const QString parakeetID = u"parakeet-tdt-0.6b-v3"_s;

}  // namespace

TEST_F(STTLaunchLoad, AWhisperModelLoadsOnTheApplicationsEngineWithProgressAndCompilingTexts) {
    initialEngine->downloadProgress = {0.42};
    QStringList texts;
    QList<LaunchPhase> phases;
    QObject::connect(status.get(), &StatusManager::statusChanged, [&] { texts << status->status().text(); });
    QObject::connect(status.get(), &StatusManager::launchPhaseChanged, [&] { phases << status->launchPhase(); });
    status->setLaunchPhase(LaunchPhase::downloading);

    runTask(stt().loadModel());

    EXPECT_EQ(initialEngine->downloads, QStringList{smallModel});
    EXPECT_EQ(initialEngine->loads, QStringList{smallModel});
    EXPECT_TRUE(made.empty());  // the application's engine serves the Whisper family
    EXPECT_EQ(texts, (QStringList{u"Compiling speech model for your computer..."_s,
                                  u"Downloading speech model (512 MB)... 42%"_s,
                                  u"Compiling speech model for your computer..."_s}));
    EXPECT_EQ(phases, (QList<LaunchPhase>{LaunchPhase::compilingSpeech, LaunchPhase::downloading,
                                          LaunchPhase::compilingSpeech}));
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
    EXPECT_EQ(modelLoads, 1);
    EXPECT_FALSE(stt().speechDownloadID());
    // The shell, not the load, declares the application ready.
    EXPECT_TRUE(status->status().is(AppStatus::Case::launching));
    EXPECT_FALSE(status->launchElapsed());
}

TEST_F(STTLaunchLoad, ALegacyModelIdLoadsItsVariantButIsRecordedAsStored) {
    const QString legacy = u"mlx-community/whisper-large-v3-turbo"_s;
    settings->setActiveWhisperModel(legacy);
    runTask(stt().loadModel());
    EXPECT_EQ(initialEngine->loads, QStringList{turboModel});
    EXPECT_EQ(stt().loadedWhisperModel(), legacy);

    status->setStatus(AppStatus::ready());
    runTask(stt().reloadIfModelChanged());
    EXPECT_EQ(initialEngine->loads.size(), 1);  // no second load
}

TEST_F(STTLaunchLoad, ProgressIsClampedAndOnlyTheCurrentDownloadIsShown) {
    initialEngine->downloadProgress = {1.7, -0.3};
    QStringList texts;
    QObject::connect(status.get(), &StatusManager::statusChanged, [&] { texts << status->status().text(); });
    runTask(stt().loadModel());
    EXPECT_TRUE(texts.contains(u"Downloading speech model (512 MB)... 100%"_s));
    EXPECT_TRUE(texts.contains(u"Downloading speech model (512 MB)... 0%"_s));

    // A late report of the finished download changes nothing, also during the next one.
    const auto late = initialEngine->lastProgress;
    status->setStatus(AppStatus::ready());
    initialEngine->downloadProgress.clear();
    initialEngine->loadGate = std::make_shared<AsyncEvent>();
    auto reload = stt().reloadWhisperModel();
    texts.clear();
    late(0.5);
    EXPECT_TRUE(texts.isEmpty());
    initialEngine->loadGate->set();
    runTask(std::move(reload));
}

TEST_F(STTLaunchLoad, ThePercentageAndSizeFollowTheLocale) {
    stt().currentLocale = [] { return QLocale(QLocale::German, QLocale::Germany); };
    settings->setActiveWhisperModel(turboModel);
    initialEngine->downloadProgress = {0.42};
    QStringList texts;
    QObject::connect(status.get(), &StatusManager::statusChanged, [&] { texts << status->status().text(); });
    runTask(stt().loadModel());
    EXPECT_TRUE(texts.contains(u"Downloading speech model (1,5 GB)... 42\u00a0%"_s)) << texts.join(u'|').toStdString();
    EXPECT_EQ(stt().sizeText(u"some-unknown-model"_s), u"some-unknown-model"_s);
}

TEST_F(STTLaunchLoad, TheLaunchLoadTakesOverAnyStatusButReloadsLeaveACaptureAlone) {
    status->setStatus(AppStatus::recording());
    runTask(stt().loadModel());
    EXPECT_TRUE(status->status().is(AppStatus::Case::launching));

    status->setStatus(AppStatus::recording());
    initialEngine->downloadProgress = {0.5};
    settings->setActiveWhisperModel(turboModel);
    runTask(stt().reloadWhisperModel());
    EXPECT_TRUE(status->status().is(AppStatus::Case::recording));
    EXPECT_EQ(stt().loadedWhisperModel(), turboModel);
}

TEST_F(STTLaunchLoad, AFailedLoadShowsItsTextAndArmsTheRetry) {
    initialEngine->loadError = std::make_exception_ptr(TranscriptionError::engineFailed(u"bad file /home/someone/m.bin"_s));
    LogCapture logs;
    runTask(stt().loadModel());
    const QString expected = u"Speech model: Speech engine failed: bad file /home/someone/m.bin"_s;
    EXPECT_TRUE(status->status().is(AppStatus::Case::error));
    EXPECT_EQ(status->status().text(), expected);
    EXPECT_EQ(status->modelLoadFailureMessage(), expected);
    EXPECT_TRUE(status->isShowingModelLoadFailure());
    EXPECT_TRUE(stt().retryWhenOnline());
    EXPECT_TRUE(stt().failedBeforeFirstReport());
    EXPECT_TRUE(stt().loadedWhisperModel().isEmpty());
    EXPECT_FALSE(status->launchElapsed());
    // The failure's text is the program's own: the log shows it, the home folder masked.
    EXPECT_TRUE(logs.contains(u"STT model load failed: Speech engine failed: bad file ~/m.bin"_s));
}

TEST_F(STTLaunchLoad, ACancelledLoadOnlyLogs) {
    CancellationToken cancellation;
    initialEngine->loadGate = std::make_shared<AsyncEvent>();
    initialEngine->loadError = failure("interrupted");  // any error of a cancelled task is a cancellation
    LogCapture logs;
    auto load = stt().loadModel(cancellation);
    cancellation.cancel();
    initialEngine->loadGate->set();
    runTask(std::move(load));
    EXPECT_TRUE(logs.contains(u"STT model load cancelled: "_s));
    EXPECT_TRUE(status->status().is(AppStatus::Case::launching));
    EXPECT_FALSE(status->modelLoadFailureMessage());
    EXPECT_FALSE(stt().retryWhenOnline());
    EXPECT_TRUE(stt().loadedWhisperModel().isEmpty());
}

TEST_F(STTLaunchLoad, TheSpokenLanguageChoosesTheFamilyExactlyAsStored) {
    settings->setInputLanguage(u"en"_s);
    runTask(stt().loadModel());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, STTEngineType::parakeet);
    EXPECT_EQ(made[0].engine->loads, QStringList{parakeetID});
    EXPECT_EQ(stt().loadedWhisperModel(), parakeetID);

    made.clear();
    settings->setInputLanguage(u"en-US"_s);
    runTask(stt().loadModel());
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
}

TEST_F(STTLaunchLoad, AFailedParakeetLoadFallsBackToTheWhisperModelOnDisk) {
    useParakeet();
    localWhisper = {smallModel};
    configure = [](STTEngineType type, ScriptedEngine& e) {
        if (type == STTEngineType::parakeet) e.downloadError = std::make_exception_ptr(std::runtime_error("no toolkit"));
    };
    LogCapture logs;
    runTask(stt().loadModel());

    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].type, STTEngineType::whisper);
    EXPECT_EQ(stt().transcriptionEngine(), made[1].engine);
    EXPECT_EQ(made[1].engine->loads, QStringList{smallModel});
    EXPECT_TRUE(stt().parakeetFellBackToWhisper());
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
    ASSERT_TRUE(status->actionBanner());
    EXPECT_TRUE(status->actionBanner()->kind.is(ActionBanner::Kind::Case::speechModelFallback));
    EXPECT_EQ(status->actionBanner()->message, STTManager::fallbackBannerText());
    EXPECT_TRUE(status->backendLog().contains(u"Parakeet model unavailable — using the downloaded Whisper model."_s));
    EXPECT_TRUE(logs.contains(u"Parakeet unavailable, falling back to local Whisper openai_whisper-small: "_s));
    EXPECT_FALSE(status->isShowingModelLoadFailure());
}

TEST_F(STTLaunchLoad, TheFallbackKeepsABannerThatIsAlreadyShowing) {
    useParakeet();
    localWhisper = {smallModel};
    configure = [](STTEngineType type, ScriptedEngine& e) {
        if (type == STTEngineType::parakeet) e.loadError = std::make_exception_ptr(std::runtime_error("no toolkit"));
    };
    const ActionBanner other{ActionBanner::Kind::llmUnavailable(), u"no model"_s};
    status->setActionBanner(other);
    runTask(stt().loadModel());
    EXPECT_TRUE(stt().parakeetFellBackToWhisper());
    EXPECT_EQ(status->actionBanner(), other);
}

TEST_F(STTLaunchLoad, NoFallbackWhenTheUserFixedTheEngineOrNoWhisperModelIsComplete) {
    for (const bool overrideSet : {true, false}) {
        SCOPED_TRACE(overrideSet ? "override" : "no complete model");
        made.clear();
        useParakeet();
        settings->setSttEngineOverride(overrideSet ? std::optional(STTEngineType::parakeet) : std::nullopt);
        localWhisper = overrideSet ? QSet<QString>{smallModel} : QSet<QString>{};
        configure = [](STTEngineType, ScriptedEngine& e) {
            e.loadError = std::make_exception_ptr(TranscriptionError::modelNotFound(u"parakeet-tdt-0.6b-v3: gone"_s));
        };
        runTask(stt().loadModel());
        EXPECT_EQ(made.size(), 1u);
        EXPECT_FALSE(stt().parakeetFellBackToWhisper());
        EXPECT_EQ(status->status().text(), u"Speech model: Model not found: parakeet-tdt-0.6b-v3: gone"_s);
    }
}

TEST_F(STTLaunchLoad, AFailedFallbackReportsTheWhisperErrorAndStaysOnWhisper) {
    useParakeet();
    localWhisper = {smallModel};
    configure = [](STTEngineType type, ScriptedEngine& e) {
        e.loadError = std::make_exception_ptr(std::runtime_error(type == STTEngineType::parakeet ? "parakeet broke" : "whisper broke"));
    };
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), u"Speech model: whisper broke"_s);
    EXPECT_TRUE(stt().parakeetFellBackToWhisper());
    EXPECT_EQ(made.back().type, STTEngineType::whisper);
    EXPECT_EQ(stt().transcriptionEngine(), made.back().engine);
    EXPECT_FALSE(status->actionBanner());
}

TEST_F(STTLaunchLoad, TheNextParakeetAttemptStartsOverOnAFreshEngine) {
    useParakeet();
    localWhisper = {smallModel};
    bool parakeetBroken = true;
    configure = [&parakeetBroken](STTEngineType type, ScriptedEngine& e) {
        if (type == STTEngineType::parakeet && parakeetBroken) e.loadError = std::make_exception_ptr(std::runtime_error("x"));
    };
    runTask(stt().loadModel());
    ASSERT_TRUE(stt().parakeetFellBackToWhisper());

    parakeetBroken = false;
    status->setStatus(AppStatus::ready());
    runTask(stt().reloadParakeetModel());
    EXPECT_EQ(made.back().type, STTEngineType::parakeet);
    EXPECT_EQ(stt().transcriptionEngine(), made.back().engine);
    EXPECT_FALSE(stt().parakeetFellBackToWhisper());
    EXPECT_FALSE(status->actionBanner());
    EXPECT_EQ(stt().loadedWhisperModel(), parakeetID);
    EXPECT_TRUE(status->status().is(AppStatus::Case::ready));
    EXPECT_TRUE(status->backendLog().contains(u"Parakeet model loaded successfully."_s));
}

TEST_F(STTLaunchLoad, ReloadsMarkTheSpeechSideReadyAndLogTheirProgressLines) {
    runTask(stt().loadModel());
    status->setLlmLoading(true);
    settings->setActiveWhisperModel(turboModel);
    runTask(stt().reloadWhisperModel());
    EXPECT_EQ(stt().loadedWhisperModel(), turboModel);
    EXPECT_TRUE(status->status().is(AppStatus::Case::ready));
    EXPECT_EQ(status->launchPhase(), LaunchPhase::loadingLLM);
    EXPECT_TRUE(status->backendLog().contains(u"Reloading Whisper model: openai_whisper-large-v3_turbo"_s));
    EXPECT_TRUE(status->backendLog().contains(u"Whisper model switched successfully."_s));

    initialEngine->loadError = failure("out of memory");
    runTask(stt().reloadWhisperModel());
    EXPECT_EQ(status->status().text(), u"Whisper reload: out of memory"_s);

    useParakeet();
    stt().switchEngine();  // fresh Parakeet engine; its reload fails
    configure = nullptr;
    made.back().engine->loadError = failure("no toolkit");
    settle();
    EXPECT_EQ(status->status().text(), u"Parakeet: no toolkit"_s);
}

TEST_F(STTLaunchLoad, ADownloadThatFailsOfflineShowsTheOfflineTextUnlessTheModelIsOnDisk) {
    initialEngine->downloadError = std::make_exception_ptr(HubError(HubError::Kind::network, u"connection refused"_s));
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), STTManager::offlineText());

    localWhisper = {smallModel};
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), u"Speech model: "_s + HubError(HubError::Kind::network, u"connection refused"_s).userText());
}

TEST_F(STTLaunchLoad, ALostConnectionInsideAnEnginesOwnErrorIsOfflineToo) {
    // As the Parakeet engine reports a failed download: its error around the toolkit's around the hub's.
    const auto reported = [](const HubError& cause) {
        try {
            try {
                try {
                    throw cause;
                } catch (...) {
                    std::throw_with_nested(ParakeetToolkitError(cause.userText()));
                }
            } catch (...) {
                std::throw_with_nested(TranscriptionError::modelNotFound(u"parakeet-tdt-0.6b-v3: "_s + cause.userText()));
            }
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    initialEngine->downloadError = reported(HubError(HubError::Kind::network, u"Connection refused"_s));
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), STTManager::offlineText());

    const HubError missing(HubError::Kind::notFound, u"https://hub/model"_s);
    initialEngine->downloadError = reported(missing);
    runTask(stt().loadModel());
    EXPECT_EQ(status->status().text(), u"Speech model: Model not found: parakeet-tdt-0.6b-v3: "_s + missing.userText());
}

TEST_F(STTLaunchLoad, AManagerThatGoesAwayWhileTheEngineWorksIsLeftAlone) {
    using Operation = QCoro::Task<void> (*)(STTManager&);
    struct Case {
        const char* name;
        bool parakeet;      // the spoken language picks Parakeet
        bool inDownload;    // the engine waits in its download, else in its load
        bool engineFails;   // and then fails (a Parakeet failure with a Whisper model on disk)
        Operation operation;
    };
    const Operation launch = [](STTManager& m) { return m.loadModel(); };
    const Operation whisperReload = [](STTManager& m) { return m.reloadWhisperModel(); };
    const Operation parakeetReload = [](STTManager& m) { return m.reloadParakeetModel(); };
    const Case cases[] = {
        {"launch, Whisper download", false, true, false, launch},
        {"launch, Whisper load", false, false, false, launch},
        {"launch, Whisper load fails", false, false, true, launch},
        {"launch, Parakeet download fails", true, true, true, launch},
        {"launch, Parakeet load fails", true, false, true, launch},
        {"Whisper reload", false, false, false, whisperReload},
        {"Parakeet reload", true, false, false, parakeetReload},
        {"Parakeet reload fails", true, true, true, parakeetReload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setInputLanguage(c.parakeet ? u"de"_s : u"ja"_s);
        status->setStatus(AppStatus::ready());
        auto gate = std::make_shared<AsyncEvent>();
        int loaded = 0;
        int enginesMade = 0;
        const auto script = [&](ScriptedEngine& e) {
            (c.inDownload ? e.downloadGate : e.loadGate) = gate;
            if (c.engineFails) (c.inDownload ? e.downloadError : e.loadError) = failure("engine failed");
        };
        auto engine = std::make_shared<ScriptedEngine>();
        script(*engine);
        auto manager = std::make_unique<STTManager>(*status, *settings, engine);
        manager->makeEngine = [&](STTEngineType) {
            ++enginesMade;
            auto e = std::make_shared<ScriptedEngine>();
            script(*e);
            return e;
        };
        manager->whisperModelIsLocal = [](const QString&) { return true; };
        manager->onModelLoaded = [&] { ++loaded; };

        auto task = c.operation(*manager);
        const QString statusText = status->status().text();
        const int made = enginesMade;
        manager.reset();
        gate->set();
        runTask(std::move(task));

        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(enginesMade, made);  // no fallback engine
        EXPECT_EQ(status->status().text(), statusText);
        EXPECT_FALSE(status->status().is(AppStatus::Case::error));
    }
}
