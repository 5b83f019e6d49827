#include "SpeechManagerFixture.h"

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using EngineManagerTest = SpeechManagerFixture;

}  // namespace

TEST_F(EngineManagerTest, TheInstalledCallbacksAnswerFromTheEngineManager) {
    EXPECT_FALSE(stt().isBusyProvider());
    for (const AppStatus busy : {AppStatus::launching(u"x"_s), AppStatus::recording(), AppStatus::processing()}) {
        status->setStatus(busy);
        EXPECT_TRUE(stt().isBusyProvider());
        EXPECT_TRUE(llm->isBusyProvider());
    }
    status->setStatus(AppStatus::error(u"x"_s));
    EXPECT_FALSE(llm->isBusyProvider());
    engines->isBusyCheck = [] { return true; };
    EXPECT_TRUE(stt().isBusyProvider());

    EXPECT_FALSE(llm->isWhisperModelLoaded());
    runTask(stt().loadModel());
    EXPECT_TRUE(llm->isWhisperModelLoaded());

    // Once the engine manager is gone, its closures answer false and schedule nothing.
    auto busy = stt().isBusyProvider;
    auto schedule = stt().scheduleReload;
    auto loaded = llm->isWhisperModelLoaded;
    engines.reset();
    EXPECT_FALSE(busy());
    EXPECT_FALSE(loaded());
    bool ran = false;
    schedule([&ran](CancellationToken) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    settle();
    EXPECT_FALSE(ran);
}

TEST_F(EngineManagerTest, TheLaunchStartsEverythingAndAwaitsTheSpeechModel) {
    settings->setLlmMode(LLMMode::cleanup);
    int restartCalls = 0;
    runTask(engines->start([&restartCalls] { ++restartCalls; }));
    EXPECT_EQ(llm->calls, (QStringList{u"startMemoryPressureMonitoring"_s, u"startBackgroundLoad"_s}));
    EXPECT_EQ(memoryLabels, QStringList{u"app start"_s});
    EXPECT_NE(stt().networkMonitor(), nullptr);
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
    stt().restartLaunch();
    EXPECT_EQ(restartCalls, 1);

    llm->calls.clear();
    settings->setLlmMode(LLMMode::raw);
    runTask(engines->start([] {}));
    EXPECT_EQ(llm->calls, QStringList{u"startMemoryPressureMonitoring"_s});
}

TEST_F(EngineManagerTest, AReplacedReloadTaskIsCancelledAndOnlyTheNewerOneRuns) {
    std::vector<CancellationToken> tokens;
    auto gate = std::make_shared<AsyncEvent>();
    bool secondRan = false;
    engines->scheduleReload([&tokens, gate](CancellationToken t) -> QCoro::Task<void> {
        tokens.push_back(t);
        co_await *gate;
    });
    settle();
    ASSERT_EQ(tokens.size(), 1u);
    engines->scheduleReload([&secondRan](CancellationToken t) -> QCoro::Task<void> {
        secondRan = !t.isCancelled();
        co_return;
    });
    EXPECT_TRUE(tokens[0].isCancelled());
    settle();
    EXPECT_TRUE(secondRan);
    gate->set();
    settle();
}

TEST_F(EngineManagerTest, ASwitchDeferredDuringTheLaunchIsCarriedOutWhenALaterReloadEndsIdle) {
    runTask(stt().loadModel());
    engines->startObserving();
    status->setStatus(AppStatus::launching(u"Preparing speech model..."_s));
    useParakeet();
    settle();
    ASSERT_TRUE(engines->backendObserver()->pendingTranscriptionSwitch());
    EXPECT_TRUE(made.empty());

    // A model change reloads once idle; when that reload ends idle, the switch follows.
    status->setStatus(AppStatus::ready());
    settings->setActiveWhisperModel(turboModel);
    settle();
    EXPECT_FALSE(engines->backendObserver()->pendingTranscriptionSwitch());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, STTEngineType::parakeet);
    EXPECT_EQ(stt().transcriptionEngine(), made[0].engine);
    EXPECT_EQ(stt().loadedWhisperModel(), u"parakeet-tdt-0.6b-v3"_s);
}

TEST_F(EngineManagerTest, AReloadThatEndsWhileBusyLeavesTheSwitchPending) {
    runTask(stt().loadModel());
    engines->startObserving();
    status->setStatus(AppStatus::recording());
    useParakeet();
    settle();
    initialEngine->loadGate = std::make_shared<AsyncEvent>();
    status->setStatus(AppStatus::ready());
    settings->setActiveWhisperModel(turboModel);
    settle();
    status->setStatus(AppStatus::recording());
    initialEngine->loadGate->set();
    settle();
    EXPECT_TRUE(engines->backendObserver()->pendingTranscriptionSwitch());
    EXPECT_TRUE(made.empty());
}

TEST_F(EngineManagerTest, APendingSwitchOfAReplacedObserverIsCarriedOver) {
    runTask(stt().loadModel());
    engines->startObserving();
    status->setStatus(AppStatus::recording());
    useParakeet();
    settle();
    ASSERT_TRUE(engines->backendObserver()->pendingTranscriptionSwitch());

    // A rerun of the start sequence while still busy: the new observer keeps the switch.
    engines->startObserving();
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(engines->backendObserver()->pendingTranscriptionSwitch());

    status->setStatus(AppStatus::ready());
    runTask(engines->drainPendingReloads());
    settle();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, STTEngineType::parakeet);
    EXPECT_EQ(stt().loadedWhisperModel(), u"parakeet-tdt-0.6b-v3"_s);

    // Replaced while idle, a pending switch happens at once.
    status->setStatus(AppStatus::recording());
    settings->setInputLanguage(u"ja"_s);
    settle();
    status->setStatus(AppStatus::ready());
    engines->startObserving();
    settle();
    EXPECT_EQ(made.size(), 2u);
    EXPECT_FALSE(engines->backendObserver()->pendingTranscriptionSwitch());
    EXPECT_EQ(stt().loadedWhisperModel(), smallModel);
}

TEST_F(EngineManagerTest, StartObservingArmsTheWatchesAndReplacesTheObserver) {
    engines->startObserving();
    BackendSwitchObserver* first = engines->backendObserver();
    EXPECT_TRUE(stt().isModelWatchArmed());
    EXPECT_EQ(first->lastResolvedSTTEngine(), STTEngineType::whisper);
    engines->startObserving();
    EXPECT_NE(engines->backendObserver(), first);
    EXPECT_EQ(llm->calls.count(u"observeAcceleratorSettings"_s), 2);
}

TEST_F(EngineManagerTest, TheDrainRunsTheDeferredWorkInItsOrder) {
    struct Case {
        const char* what;
        bool pendingUnload;
        int useCount;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"nothing deferred but a model reload", false, 0, {u"reloadModel"_s}},
        {"an unload, model idle", true, 0, {u"unloadForMemory"_s}},
        {"an unload, model in use", true, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        llm->calls.clear();
        llm->pendingUnload = c.pendingUnload;
        llm->useCount = c.useCount;
        llm->pendingReload = true;
        runTask(engines->drainPendingReloads());
        EXPECT_EQ(llm->calls, c.expected);
        // A model reload waits while an unload is pending, carried out or not.
        EXPECT_EQ(llm->pendingReload, c.pendingUnload);
        EXPECT_EQ(llm->pendingUnload, c.pendingUnload && c.useCount > 0);
    }
}

TEST_F(EngineManagerTest, TheDrainReloadsTheSpeechModelOfTheFamilyInEffect) {
    runTask(stt().loadModel());
    stt().setPendingWhisperReload(true);
    settings->setActiveWhisperModel(turboModel);
    runTask(engines->drainPendingReloads());
    EXPECT_FALSE(stt().pendingWhisperReload());
    EXPECT_EQ(initialEngine->loads.last(), turboModel);

    useParakeet();
    stt().setPendingWhisperReload(true);
    runTask(engines->drainPendingReloads());
    EXPECT_TRUE(made.empty());  // the reload runs on the current engine
    EXPECT_EQ(initialEngine->loads.last(), u"parakeet-tdt-0.6b-v3"_s);
}

TEST_F(EngineManagerTest, ATalkCaptureNeverReloadsTheSpeechModelButASessionDoes) {
    runTask(stt().loadModel());
    status->setStatus(AppStatus::recording());
    engines->startObserving();
    settings->setActiveWhisperModel(turboModel);
    settle();
    ASSERT_TRUE(stt().pendingWhisperReload());
    status->setStatus(AppStatus::ready());

    runTask(engines->prepareForMode(RecordingMode::talk));
    EXPECT_EQ(llm->calls.last(), u"loadIfNeeded"_s);
    EXPECT_EQ(initialEngine->loads.size(), 1);

    llm->reconcile = std::make_shared<QCoro::Task<void>>([]() -> QCoro::Task<void> { co_return; }());
    runTask(engines->prepareForMode(RecordingMode::meeting));
    EXPECT_EQ(initialEngine->loads.last(), turboModel);
    EXPECT_EQ(llm->calls.mid(llm->calls.size() - 2), (QStringList{u"scheduleAcceleratorReconcile"_s, u"warmUp:reconcile"_s}));
}

TEST_F(EngineManagerTest, SummaryReadinessWaitsForTheReconcile) {
    auto gate = std::make_shared<AsyncEvent>();
    llm->reconcile = std::make_shared<QCoro::Task<void>>([](std::shared_ptr<AsyncEvent> g, FakeLLMManager* m) -> QCoro::Task<void> {
        co_await *g;
        m->acceleratorActive = true;
    }(gate, llm.get()));
    std::optional<MeetingSummaryLLMReadiness> answer;
    auto waiting = [](EngineManager* e, std::optional<MeetingSummaryLLMReadiness>* out) -> QCoro::Task<void> {
        *out = co_await e->summaryReadiness();
    }(engines.get(), &answer);
    settle();
    EXPECT_FALSE(answer);
    gate->set();
    runTask(std::move(waiting));
    EXPECT_EQ(answer, MeetingSummaryLLMReadiness::ready());

    llm->reconcile.reset();
    llm->acceleratorActive = false;
    EXPECT_EQ(runTask(engines->summaryReadiness()), MeetingSummaryLLMReadiness::loading(0.5));
}

TEST_F(EngineManagerTest, TheRetirementNoticeWaitsForAFreeBannerSlot) {
    defaults.setBool(AppSettings::byokRetirementNoticePendingKey, true);
    const ActionBanner fallback{ActionBanner::Kind::speechModelFallback(), STTManager::fallbackBannerText()};
    status->setActionBanner(fallback);
    engines->showCloudRetirementNoticeIfNeeded();
    EXPECT_EQ(status->actionBanner(), fallback);
    EXPECT_EQ(defaults.boolValue(AppSettings::byokRetirementNoticePendingKey), true);

    status->setActionBanner(std::nullopt);
    engines->showCloudRetirementNoticeIfNeeded();
    ASSERT_TRUE(status->actionBanner());
    EXPECT_TRUE(status->actionBanner()->kind.is(ActionBanner::Kind::Case::cloudBackendRetired));
    EXPECT_EQ(status->actionBanner()->message,
              u"Cloud processing with your own API key has been retired. Text now runs on this computer — optionally "
              "via Codex or Claude Code."_s);

    status->setActionBanner(std::nullopt);
    defaults.remove(AppSettings::byokRetirementNoticePendingKey);
    engines->showCloudRetirementNoticeIfNeeded();
    EXPECT_FALSE(status->actionBanner());
}

TEST_F(EngineManagerTest, ShutdownStopsTheMonitorsAndDiscardsAReconcileInFlight) {
    stt().startNetworkMonitor();
    llm->generation = 4;
    engines->shutdown();
    EXPECT_EQ(stt().networkMonitor(), nullptr);
    EXPECT_EQ(llm->calls, (QStringList{u"stopPressure"_s, u"cancelBackgroundLoad:shutdown"_s, u"clearAcceleratorEngines"_s}));
    EXPECT_EQ(llm->generation, 5);
}
