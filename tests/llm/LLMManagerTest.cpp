/*
 * Runs an LLMManager against a scripted engine and checks the loaded model, status texts, banners
 * and log lines that follow from loads, model switches, mode changes, memory pressure and
 * readiness waits. LoadScriptEngine holds a load on a gate or makes it throw, keyed by model id.
 * ManagerFixture joins that engine to real settings and status objects, and ReadinessFixture adds
 * a hand-moved clock and chosen memory figures. A test places its gates or failures first, calls
 * the manager, then calls settle() so that queued coroutine work runs, and reads the results after
 * that.
 */
#include "llm/LLMError.h"
#include "llm/LLMManager.h"
#include "llm/MemoryInfo.h"
#include "platform/async/AsyncEvent.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/memory/fakes/FakeMemoryPressureSource.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

namespace mb {
namespace {

// An engine whose loads end when the test says, with the outcome it names.
class LoadScriptEngine : public LLMEngineProtocol {
public:
    // Keyed by model id. The entry must be in place before the load reaches the engine, because
    // load() looks it up once. An id without an entry passes straight through.
    std::map<QString, std::shared_ptr<AsyncEvent>> gates;
    // Keyed by model id, each a callable that throws. It runs after the gate, so a load can be
    // held first and fail later.
    std::map<QString, std::function<void()>> failures;
    QStringList loads;
    // Counts calls of unload(), so a model replaced by another load without such a call does not
    // show up here.
    int unloads = 0;
    // Kept after the load has ended, so a test can send a report that arrives too late.
    LLMLoadProgressCallback lastProgress;

    QCoro::Task<bool> isLoaded() override { co_return !loaded.isEmpty(); }
    // The id is recorded before the coroutine can suspend or throw, so loads lists attempts,
    // failed ones included. The cancellation token is ignored: cancelling does not end a parked
    // load here, and the manager itself has to discard a result it no longer wants.
    QCoro::Task<void> load(QString id, LLMLoadProgressCallback progress, CancellationToken) override {
        loads.append(id);
        lastProgress = progress;
        // The coroutine takes no share of the event, so the map entry has to stay in place while a
        // load is parked on it.
        if (gates.count(id)) co_await *gates[id];
        if (failures.count(id)) failures[id]();
        // Reached when nothing threw, so a failed load leaves the earlier id standing.
        loaded = id;
    }
    QCoro::Task<QString> process(QString, LLMMode, QString, std::optional<QString>, QList<StyleExample>,
                                 QList<DictionaryTerm>, CancellationToken, std::optional<QString>) override {
        co_return QString();
    }
    QCoro::Task<QString> summarize(QString, QString, int, CancellationToken) override { co_return QString(); }
    QCoro::Task<QString> summarizeSessionNotes(QString, QString, int, LLMJob, CancellationToken) override {
        co_return QString();
    }
    QCoro::Task<void> unload() override {
        ++unloads;
        loaded.clear();
        co_return;
    }
    bool isRemote() const override { return false; }
    bool usesNetwork() const override { return false; }
    bool isAvailable() const override { return available; }
    bool supports(LLMJob) const override { return true; }
    std::optional<QString> providerName() const override { return std::nullopt; }
    bool isStoodDown() const override { return false; }
    // The engine's own record, separate from the manager's loadedLLMModel(). A test clears it to
    // make the two disagree.
    QString loaded;
    bool available = true;
};

// Members are built in the order written and each uses earlier ones: settings reads defaults,
// status reads settings, and the manager takes status, settings and engine. Reordering them would
// hand out references to objects not yet built.
struct ManagerFixture {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    std::shared_ptr<LoadScriptEngine> engine = std::make_shared<LoadScriptEngine>();
    LLMManager manager{status, settings, engine};
    int loadedCallbacks = 0;
    ManagerFixture() {
        status.announce = [](const QString&, int) {};
        manager.onModelLoaded = [this] { ++loadedCallbacks; };
        // Cleanup mode with a selected model means a load is wanted from the start; in raw mode
        // nothing would load. The hotkey name reappears in the "Ready!" log line.
        settings.setLlmMode(LLMMode::cleanup);
        settings.setActiveLLMModel(QStringLiteral("org/a"));
        settings.setHotkeyName(QStringLiteral("F7"));
    }
    // A load a case left parked ends here, so its coroutines run to their end.
    ~ManagerFixture() {
        // A destructor body runs before the members are destroyed, so the coroutines resumed here
        // still find the manager, status and engine alive.
        for (const auto& entry : engine->gates) entry.second->set();
        settle();
    }
    // Makes several passes because work resumed in one pass may queue more for the next. A load
    // parked on a closed gate stays parked however often this runs.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST(LLMManager, LoadsTheSelectedModelAndEndsTheLaunch) {
    ManagerFixture f;
    f.manager.setIsWhisperModelLoaded([] { return true; });
    // Starting from launching makes the later check for ready meaningful: the end of the load has
    // to move the status on.
    f.status.setStatus(AppStatus::launching());
    f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
    f.manager.startBackgroundLoad();
    // Read before settle(), so the loading flag and the first text must be set inside
    // startBackgroundLoad() itself. The text changes once the queued work has run.
    EXPECT_TRUE(f.status.llmLoading());
    EXPECT_EQ(f.status.llmProgressDetail(), "Preparing language model...");
    f.settle();
    EXPECT_EQ(f.manager.loadingLLMModel(), "org/a");
    EXPECT_EQ(f.status.llmProgressDetail(), "Loading language model into memory...");
    f.manager.startBackgroundLoad();  // the same model: left alone
    f.settle();
    EXPECT_EQ(f.engine->loads, QStringList{"org/a"});

    // The second figure is 0 here, and the detail text must then leave out the " / " part.
    f.engine->lastProgress({500, 0, 0.5});
    f.settle();
    EXPECT_TRUE(f.status.llmProgressDetail()->startsWith("Downloading LLM: ")) << f.status.llmProgressDetail()->toStdString();
    EXPECT_FALSE(f.status.llmProgressDetail()->contains(" / "));

    // Opening the gate lets load() return; the manager's own bookkeeping for the finished load is
    // checked after the event loop has run.
    f.engine->gates["org/a"]->set();
    f.settle();
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/a");
    EXPECT_EQ(f.manager.loadingLLMModel(), std::nullopt);
    EXPECT_FALSE(f.status.llmLoading());
    EXPECT_EQ(f.loadedCallbacks, 1);
    EXPECT_TRUE(f.status.status().is(AppStatus::Case::ready));
    EXPECT_TRUE(f.status.backendLog().contains("Ready! Hold F7 to dictate.")) << f.status.backendLog().join('|').toStdString();

    // A late progress report changes nothing.
    f.engine->lastProgress({900, 1000, 0.9});
    f.settle();
    EXPECT_EQ(f.status.llmProgressDetail(), std::nullopt);
}

// The load of org/a is parked when org/b is selected, and org/b has no gate, so it finishes at
// once. Opening the gate afterwards lets the old load return without an error. The manager must
// drop that result, which shows in org/b staying loaded and in one callback instead of two.
TEST(LLMManager, ASwitchDuringALoadCancelsItAndTheOldLoadWritesNothing) {
    ManagerFixture f;
    f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
    f.manager.startBackgroundLoad();
    f.settle();
    f.settings.setActiveLLMModel(QStringLiteral("org/b"));
    f.manager.startBackgroundLoad();
    f.settle();
    EXPECT_EQ(f.manager.loadingLLMModel(), std::nullopt) << "b has loaded at once";
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/b");
    f.engine->gates["org/a"]->set();
    f.settle();
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/b");
    EXPECT_EQ(f.loadedCallbacks, 1);
}

TEST(LLMManager, FailedLoadsShowTheirReasonAndTheBanner) {
    ManagerFixture f;
    f.manager.setIsWhisperModelLoaded([] { return true; });
    f.status.setStatus(AppStatus::launching());
    // This error type is shown as a fixed sentence for the user, unlike the std::runtime_error
    // further down, whose own text is shown as it is.
    f.engine->failures["org/a"] = [] { throw LLMError::modelNotFound("org/a"); };
    f.manager.startBackgroundLoad();
    f.settle();
    EXPECT_TRUE(f.status.llmUnavailable());
    EXPECT_EQ(f.status.llmUnavailableReason(),
              "Model type not supported by current runtime. Try a different model in Settings.");
    ASSERT_TRUE(f.status.actionBanner());
    EXPECT_EQ(f.status.actionBanner()->message, "Language model not loaded — output stays unprocessed");
    EXPECT_EQ(f.manager.unavailableLLMModel(), "org/a");
    EXPECT_FALSE(f.status.llmLoading());
    EXPECT_TRUE(f.status.status().is(AppStatus::Case::ready)) << "a failed load never holds the launch";

    // A retry of the same model keeps the failure visible while it runs; success clears it.
    f.engine->failures.clear();
    // The gate keeps the retry running, so the unavailable flag can be read between the start of
    // the load and its success.
    f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
    f.manager.startBackgroundLoad();
    EXPECT_TRUE(f.status.llmUnavailable());
    f.engine->gates["org/a"]->set();
    f.settle();
    EXPECT_FALSE(f.status.llmUnavailable());
    EXPECT_EQ(f.status.llmUnavailableReason(), "");

    // A different model now fails while org/a is loaded. The engine throws before it changes its
    // record, and the manager must likewise keep org/a as the loaded model.
    f.settings.setActiveLLMModel(QStringLiteral("org/c"));
    f.engine->failures["org/c"] = [] { throw std::runtime_error("disk on fire"); };
    f.manager.startBackgroundLoad();
    f.settle();
    EXPECT_EQ(f.status.llmUnavailableReason(), "disk on fire");
    EXPECT_TRUE(f.status.backendLog().contains("LLM load failed (non-fatal): disk on fire"));
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/a") << "the earlier model stays";
}

// Covers two reasons not to have the selected model loaded: raw mode, which unloads and refuses
// new loads, and a busy app, which puts a model change off until a later reload.
TEST(LLMManager, RawModeCancelsAndUnloadsAndABusyModelChangeWaits) {
    ManagerFixture f;
    f.manager.startBackgroundLoad();
    f.settle();
    ASSERT_EQ(f.manager.loadedLLMModel(), "org/a");
    f.settings.setLlmMode(LLMMode::raw);
    // The mode is already in the settings; this call acts on it. After the unload the loaded id is
    // an empty string, whereas an idle loadingLLMModel() is std::nullopt.
    f.manager.applyModeChange();
    f.settle();
    EXPECT_EQ(f.engine->unloads, 1);
    EXPECT_EQ(f.manager.loadedLLMModel(), "");
    EXPECT_TRUE(f.status.backendLog().contains("LLM unloaded (raw mode)."));
    f.manager.loadIfNeeded();
    f.settle();
    EXPECT_EQ(f.engine->loads.size(), 1) << "nothing loads in raw mode";

    f.settings.setLlmMode(LLMMode::cleanup);
    // The same call works in the other direction: with a mode that needs the model, it loads the
    // selected one again.
    f.manager.applyModeChange();
    f.settle();
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/a");

    bool busy = true;
    f.manager.setIsBusyProvider([&] { return busy; });
    f.settings.setActiveLLMModel(QStringLiteral("org/b"));
    // While the provider reports busy, the change is just noted as pending and org/a stays loaded.
    f.manager.onActiveModelChanged();
    f.settle();
    EXPECT_TRUE(f.manager.pendingLLMReload());
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/a");
    busy = false;
    // With busy now false, the reload goes through and picks up org/b from the settings.
    f.manager.reloadModel();
    f.settle();
    EXPECT_EQ(f.manager.loadedLLMModel(), "org/b");
}

// Once the watches are set, changing a setting is enough: the test calls no load or mode method
// after observeAcceleratorSettings(). The first load comes earlier and accounts for org/a at the
// head of the list.
TEST(LLMManager, SettingWatchesReloadOnAModelChangeAndFollowTheMode) {
    ManagerFixture f;
    f.manager.startBackgroundLoad();
    f.settle();
    f.manager.observeAcceleratorSettings();
    for (const char* model : {"org/b", "org/c"}) {  // the second change shows the watch was armed again
        f.settings.setActiveLLMModel(QString::fromLatin1(model));
        f.settle();
        EXPECT_EQ(f.manager.loadedLLMModel(), model);
    }
    EXPECT_EQ(f.engine->loads, (QStringList{"org/a", "org/b", "org/c"}));
    EXPECT_TRUE(f.status.backendLog().contains("Reloading LLM model: org/c"));

    // Two rounds for the same reason as the two models above: a watch that fired once and was not
    // set again would pass round 0 and miss round 1.
    for (int round = 0; round < 2; ++round) {
        f.settings.setLlmMode(LLMMode::raw);
        f.settle();
        EXPECT_EQ(f.manager.loadedLLMModel(), "") << round;
        f.settings.setLlmMode(LLMMode::cleanup);
        f.settle();
        EXPECT_EQ(f.manager.loadedLLMModel(), "org/c") << round;
    }
    // One unload per raw round, 2 in all. The switches to org/b and org/c added none, so a model
    // change replaces the loaded model without a call to unload().
    EXPECT_EQ(f.engine->unloads, 2);
}

TEST(LLMManager, StartsThePressureSourceOnce) {
    ManagerFixture f;
    FakeMemoryPressureSource* source = nullptr;
    int made = 0;
    // The factory gives ownership away and keeps a plain pointer for inspection, which is valid as
    // long as the coordinator holds the source.
    f.manager.coordinator().makePressureSource = [&] {
        ++made;
        auto s = std::make_unique<FakeMemoryPressureSource>();
        source = s.get();
        return s;
    };
    f.manager.startMemoryPressureMonitoring();
    // The second call must neither build another source nor start the existing one again, which
    // made and starts check separately.
    f.manager.startMemoryPressureMonitoring();
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->starts, 1);
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

// The first text has the process figures, the second those of the machine, both in kB. Values are
// divided by 1024 and cut, not rounded: 2047 / 1024 gives 1, 8388608 / 1024 gives exactly 8192,
// and 16303504 / 1024 = 15921.4 gives 15921.
TEST(MemoryInfo, ReadsWholeMebibytesFromProc) {
    const MemoryInfo m = MemoryInfo::parse("Name:\tx\nVmRSS:\t  2047 kB\n",
                                           "MemTotal:       16303504 kB\nMemAvailable:    8388608 kB\n");
    EXPECT_EQ(m.appFootprintMB, 1u) << "truncated";
    EXPECT_EQ(m.availableMB, 8192u);
    EXPECT_EQ(m.totalMB, 15921u);
    // Text without the expected lines yields 0 instead of an error.
    EXPECT_EQ(MemoryInfo::parse("", "").totalMB, 0u);
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

TEST(MemoryPressureCoordinator, AnUnloadAskedForDuringAJobWaitsForItsEnd) {
    ManagerFixture f;
    // Wiring comes first, so that the coordinator's unload reaches this engine and clears the
    // loaded id in this manager.
    f.manager.wirePressureCoordinator();
    f.manager.startBackgroundLoad();
    f.settle();
    ASSERT_EQ(f.manager.loadedLLMModel(), "org/a");
    MemoryPressureCoordinator& c = f.manager.coordinator();
    c.beginModelUse();
    // Sets the deferred unload directly, in place of a pressure event that arrives while the job
    // runs.
    c.setPendingMemoryUnload(true);
    // The manager and the coordinator share one use count, so this ends the use begun on c. The
    // count falls from 1 to 0, which lets the pending unload go ahead.
    f.manager.endModelUse();
    f.manager.endModelUse();  // never below 0
    EXPECT_EQ(c.modelUseCount(), 0);
    f.settle();
    EXPECT_EQ(f.engine->unloads, 1);
    EXPECT_FALSE(c.pendingMemoryUnload());
    EXPECT_EQ(f.manager.loadedLLMModel(), "");
    EXPECT_TRUE(c.lastUnloadWasForMemory);
    EXPECT_EQ(f.status.llmUnavailableReason(), "Unloaded due to low memory");
    EXPECT_EQ(f.status.actionBanner()->message, "Language model unloaded — low memory. Output stays unprocessed.");
    EXPECT_TRUE(f.status.backendLog().contains("LLM unloaded due to memory pressure."));
    // The count of unloads for memory is written to the user defaults under this key.
    EXPECT_EQ(f.defaults.integerValue("memoryPressureLifetimeUnloadCount"), 1);

    // Busy: the deferred unload stays pending.
    f.manager.setIsBusyProvider([] { return true; });
    // The use count is already 0, so no job is left to end. The busy check alone must keep the
    // flag set and the engine's unload count at 1.
    c.setPendingMemoryUnload(true);
    f.manager.endModelUse();
    f.settle();
    EXPECT_TRUE(c.pendingMemoryUnload());
    EXPECT_EQ(f.engine->unloads, 1);
}

// --- Session-summary readiness ---------------------------------------------------------------

using Readiness = MeetingSummaryLLMReadiness;

// The fixture with the waits on a manual clock and the memory figures in the test's hands.
struct ReadinessFixture : ManagerFixture {
    ManualAsyncClock clock;
    // Far more than a model needs, so low memory plays no part unless a test lowers it.
    quint64 availableMB = 100000;
    ReadinessFixture() {
        manager.clock = clock.clock();
        // Reads the field when it is called, so a test can change availableMB between two checks.
        manager.coordinator().memoryInfoProvider = [this] {
            MemoryInfo info;
            info.availableMB = availableMB;
            return info;
        };
    }
    // Runs the readiness check to its end and returns the answer for the state as it stands.
    Readiness now() { return test::runTask(manager.onDeviceReadiness()); }
    // Moves the clock on by passes of 0.25 s until the task ends, at most the count.
    template <class T> void passes(QCoro::Task<T>& task, int count) {
        // The first settle() lets the task reach its sleep on the clock before time moves, and the
        // second lets it act on waking. A count of 3 moves the clock 0.75 s at most, a count of 6
        // at most 1.5 s.
        for (int i = 0; i < count && !task.isReady(); ++i) {
            settle();
            clock.advance(std::chrono::milliseconds(250));
            settle();
        }
    }
    // The id has to be the selected model, since startBackgroundLoad() takes its model from the
    // settings. The failure entry is removed afterwards, so a second load would succeed and an
    // unwanted retry would show up in the results.
    void failLoadOf(const QString& id, const char* reason) {
        engine->failures[id] = [reason] { throw std::runtime_error(reason); };
        manager.startBackgroundLoad();
        settle();
        engine->failures.erase(id);
    }
    // Supplies the choice, the consent time and both hooks, but does not switch anything over. The
    // caller still has to schedule the reconcile, which then uses what was set here.
    void activateAccelerator() {
        settings.setCloudAccelerator(CloudAccelerator::claudeCode);
        settings.setClaudeConsentAt(QDateTime::fromSecsSinceEpoch(1789171200, Qt::UTC));
        // Reports the accelerator as present at a made-up path, so the result does not depend on
        // what is installed on the machine.
        manager.acceleratorProbe = [](CloudAccelerator) {
            return LLMManager::AcceleratorAvailability{true, QStringLiteral("/x/claude")};
        };
        // Returns a new scripted engine and ignores the engine passed in, so the accelerator
        // shares no gates or load list with the on-device one.
        manager.acceleratorEngineMaker = [](CloudAccelerator, const LLMManager::AcceleratorAvailability&,
                                            LLMManager::EnginePtr) -> LLMManager::EnginePtr {
            return std::make_shared<LoadScriptEngine>();
        };
    }
};

// Each block starts from a fresh fixture and sets up one rule, some with a competing condition to
// show which is asked first.
TEST(SessionSummaryReadiness, OnDeviceRulesInOrder) {
    {
        ReadinessFixture f;
        // The engine is unavailable and a load is flagged as running. The answer is unavailable,
        // so availability is asked before loading.
        f.engine->available = false;
        f.status.setLlmLoading(true);
        EXPECT_EQ(f.now(), Readiness::unavailable("Session summaries run on-device."));
    }
    {
        ReadinessFixture f;
        f.status.setLlmLoading(true);
        f.status.setLlmProgress(0.4);
        f.status.setLlmProgressDetail(QStringLiteral("Downloading"));
        EXPECT_EQ(f.now(), Readiness::loading(0.4, QStringLiteral("Downloading")));
    }
    {
        ReadinessFixture f;
        f.status.setLlmUnavailable(true);
        // The reason is trimmed before use. One made up of white space alone counts as missing and
        // gives way to the general text.
        f.status.setLlmUnavailableReason(QStringLiteral("  disk full \n"));
        EXPECT_EQ(f.now(), Readiness::failed("disk full"));
        f.status.setLlmUnavailableReason(QStringLiteral(" \n"));
        EXPECT_EQ(f.now(), Readiness::failed("Language model failed to load."));
    }
    {
        ReadinessFixture f;
        // The remembered unload for memory counts as a failure just while memory is still short.
        // The flag stays set for the second check, where the larger figure alone changes the
        // answer.
        f.manager.coordinator().lastUnloadWasForMemory = true;
        f.availableMB = 10;
        EXPECT_EQ(f.now(), Readiness::failed("Unloaded due to low memory"));
        f.availableMB = 100000;  // memory is back: the model is simply not loaded
        EXPECT_EQ(f.now(), Readiness::unavailable("On-device language model is not loaded for session summaries."));
    }
    {
        ReadinessFixture f;
        f.settings.setActiveLLMModel(QString());
        EXPECT_EQ(f.now(), Readiness::unavailable("No on-device language model is selected."));
        // Tasks can be moved but not copied, and the elements of a braced list are const, so the
        // list holds pointers that the loop deletes. Both tasks are created before the first is
        // run.
        for (auto* t : {new QCoro::Task<Readiness>(f.manager.ensureOnDeviceReady(std::chrono::seconds(5))),
                        new QCoro::Task<Readiness>(f.manager.ensureMeetingSummaryReady(std::chrono::seconds(5)))}) {
            EXPECT_EQ(test::runTask(*t), Readiness::unavailable("No on-device language model is selected."));
            delete t;
        }
        EXPECT_TRUE(f.engine->loads.isEmpty());
    }
    {
        ReadinessFixture f;
        f.manager.startBackgroundLoad();
        f.settle();
        EXPECT_EQ(f.now(), Readiness::ready());
        // The manager still names org/a as loaded, so the right answer can come only from asking
        // the engine itself.
        f.engine->loaded.clear();  // the engine let go of it
        EXPECT_EQ(f.now(), Readiness::unavailable("On-device language model is not loaded for session summaries."));
    }
}

TEST(SessionSummaryReadiness, EnsureStartsTheLoadAndWaitsForIt) {
    for (const bool summary : {true, false}) {
        ReadinessFixture f;
        test::LogCapture log;
        f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
        auto task = summary ? f.manager.ensureMeetingSummaryReady(std::chrono::seconds(10))
                            : f.manager.ensureOnDeviceReady(std::chrono::seconds(10));
        // The clock moves 0.75 s of the 10 s limit with the gate closed, so the task must still be
        // waiting, with one load started despite several passes.
        f.passes(task, 3);
        EXPECT_FALSE(task.isReady());
        EXPECT_EQ(f.engine->loads, QStringList{"org/a"});
        // The line about falling through belongs to ensureOnDeviceReady(); the summary variant
        // must not write it.
        EXPECT_EQ(log.contains("Accelerator fell through — warming the on-device summary model now"), !summary);
        f.engine->gates["org/a"]->set();
        f.passes(task, 2);
        EXPECT_EQ(test::runTask(task), Readiness::ready());
    }
}

TEST(SessionSummaryReadiness, FailedModelIsNotRetriedAndTimeOutsCancellationsAndTexts) {
    {  // The selected model failed last time: its reason at once, no new load.
        ReadinessFixture f;
        // Leaves org/a selected and remembered as failed, with one load on the engine's list. Both
        // waits below must answer from that memory and leave the list at one entry.
        f.failLoadOf("org/a", "bad weights");
        EXPECT_EQ(test::runTask(f.manager.ensureOnDeviceReady(std::chrono::seconds(5))), Readiness::failed("bad weights"));
        EXPECT_EQ(test::runTask(f.manager.ensureMeetingSummaryReady(std::chrono::seconds(5))),
                  Readiness::failed("bad weights"));
        EXPECT_EQ(f.engine->loads.size(), 1);

        // Memory recovered after an unload for memory: "not loaded", told as the download hint,
        // and still no retry of the failed model.
        f.manager.coordinator().lastUnloadWasForMemory = true;
        // With ample memory the flag no longer yields the low-memory text, and the plain "not
        // loaded" answer is reworded here into a hint for the user.
        EXPECT_EQ(test::runTask(f.manager.ensureOnDeviceReady(std::chrono::seconds(5))),
                  Readiness::unavailable("No local language model loaded — download a model in Settings."));
        EXPECT_EQ(f.engine->loads.size(), 1);
    }
    {  // A load still running at the limit; a limit of 0 checks once at once.
        ReadinessFixture f;
        f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
        auto zero = f.manager.ensureMeetingSummaryReady(std::chrono::milliseconds(0));
        EXPECT_EQ(test::runTask(zero), Readiness::timedOut());
        auto task = f.manager.ensureOnDeviceReady(std::chrono::seconds(1));
        // Six passes move the clock up to 1.5 s, past the 1 s limit, while the gate stays closed.
        f.passes(task, 6);
        EXPECT_EQ(test::runTask(task), Readiness::timedOut());
        EXPECT_EQ(f.engine->loads.size(), 1) << "a wait starts the load at most once";
    }
    {  // Cancelled during the wait: cancelled within one pass, without the clock moving.
        ReadinessFixture f;
        f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
        // Both rounds share the fixture, so the second one waits on the load that the first left
        // parked. The clock stands still, so the 60 s limit cannot be what ends either wait.
        for (const bool summary : {true, false}) {
            CancellationToken token;
            auto task = summary ? f.manager.ensureMeetingSummaryReady(std::chrono::seconds(60), token)
                                : f.manager.ensureOnDeviceReady(std::chrono::seconds(60), token);
            f.settle();
            token.cancel();
            f.settle();
            EXPECT_TRUE(task.isReady());
            EXPECT_EQ(test::runTask(task), Readiness::cancelled());
        }
    }
}

TEST(SessionSummaryReadiness, AServingAcceleratorCountsAsReady) {
    ReadinessFixture f;
    f.engine->gates["org/a"] = std::make_shared<AsyncEvent>();
    // The gate on org/a is not opened in the test body, so the on-device model cannot become ready
    // and the answer must come from the accelerator.
    auto task = f.manager.ensureMeetingSummaryReady(std::chrono::seconds(60));
    f.passes(task, 2);
    EXPECT_FALSE(task.isReady());

    // It becomes active while the summary waits: the next pass answers ready.
    f.activateAccelerator();
    // Applies the settings and hooks prepared above while the summary task is still waiting.
    f.manager.scheduleAcceleratorReconcile();
    f.passes(task, 3);
    EXPECT_EQ(test::runTask(task), Readiness::ready());

    // Active when asked: ready without looking at the device, and the warm-up is skipped.
    f.engine->available = false;
    // The on-device engine now reports itself unavailable, so ready here shows that the
    // accelerator is asked first.
    EXPECT_EQ(test::runTask(f.manager.ensureMeetingSummaryReady(std::chrono::seconds(1))), Readiness::ready());
    test::LogCapture log;
    test::runTask(f.manager.warmUpForSessionSummary(f.manager.pendingAcceleratorReconcile()));
    EXPECT_TRUE(log.contains("Session summary routed to the accelerator — skipping the on-device warm"));
}

}  // namespace
}  // namespace mb
