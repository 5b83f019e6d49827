/*
 * Tests MemoryPressureCoordinator by itself, with its view of the app replaced by closures over
 * the fields of CoordinatorFixture. A pressure event enters through press() or a fake source; the
 * coordinator then reads the loaded model, the busy state and the memory figures, and its effects
 * come back as counters, status changes and lines in the "memory" log. Delays run on a manual
 * clock, so re-checks and reload back-off take no real time. Fields must be set before the event
 * or clock step that reads them.
 */
#include "llm/MemoryPressureCoordinator.h"
#include "platform/async/AsyncClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/memory/fakes/FakeMemoryPressureSource.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

namespace mb {
namespace {

using namespace std::chrono_literals;

// Selected and loaded by default. Its size fixes the memory a reload needs: 5.57 * 1024 = 5703.68,
// cut to 5703, plus 1500 gives the 7203 MB seen in the log lines.
const QString kLarge = QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");  // 5.57 GB
// The model that the recommendations suggest. Against the large one it saves 5.57 - 1.75 = 3.82,
// shown as 3.8 GB.
const QString kLightest = QStringLiteral("mlx-community/Qwen3.5-2B-4bit");  // 1.75 GB
// 8 * 1024 * 1024 * 1024 bytes, the largest physical memory for which a recommendation appears;
// one byte more gives none.
constexpr quint64 k8GiB = 8589934592ull;

// A coordinator over closures a test steers, on a clock that moves only when told.
struct CoordinatorFixture {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    // Declared before the coordinator that uses it, so it is built earlier and destroyed later.
    ManualAsyncClock manual;
    MemoryPressureCoordinator c{status, settings};
    test::LogCapture log;
    QString loaded = kLarge;
    bool busy = false;
    // While false, a started reload is counted but the loaded id stays as it was, which keeps the
    // coordinator retrying.
    bool reloadSucceeds = false;
    int unloads = 0, starts = 0, cancels = 0;
    // The three figures are the app's footprint, the available and the total memory, in MB. Here
    // 1000 is below the 3276 MB threshold for 16384, so a re-check finds memory still short.
    MemoryInfo fresh{100, 1000, 16384};      // what the re-check measures
    // Separate from fresh, so a test can steer the reload apart from the re-check. The 12000
    // available exceeds the 7203 needed, so reloads go ahead by default.
    MemoryInfo provided{100, 12000, 16384};  // what the automatic reload measures
    // 16 GiB, above the 8 GiB limit, so no recommendation appears unless a test lowers it.
    quint64 physical = 16ull << 30;
    FakeMemoryPressureSource* source = nullptr;
    // A copy of the catalogue, which a test may empty or replace.
    QList<ModelInfo> general = ModelInfo::generalLLMModels();

    CoordinatorFixture() {
        status.announce = [](const QString&, int) {};
        settings.setLlmMode(LLMMode::cleanup);
        settings.setActiveLLMModel(kLarge);
        c.clock = manual.clock();
        // The closures read the fields when they are called, so a value changed in mid-test
        // applies from the next call on.
        c.measureNow = [this] { return fresh; };
        c.memoryInfoProvider = [this] { return provided; };
        c.physicalMemoryBytes = [this] { return physical; };
        c.generalModels = [this] { return general; };
        // Counts the call and leaves loaded alone. Clearing the id is up to the coordinator, which
        // does it through setLoadedLLMModel.
        c.unloadLLM = [this]() -> QCoro::Task<void> {
            ++unloads;
            co_return;
        };
        c.getLoadedLLMModel = [this] { return loaded; };
        c.setLoadedLLMModel = [this](const QString& id) { loaded = id; };
        c.isBusyCheck = [this] { return busy; };
        c.cancelBackgroundLLMTask = [this] { ++cancels; };
        // Stands for a load that ends at once: with reloadSucceeds set, the selected model is
        // loaded by the time the call returns.
        c.startBackgroundLLMLoad = [this] {
            ++starts;
            if (reloadSucceeds) loaded = settings.activeLLMModel();
        };
        c.makePressureSource = [this] {
            auto s = std::make_unique<FakeMemoryPressureSource>();
            source = s.get();
            return s;
        };
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Moves the clock in one step and then runs what woke up. A sleep begun after the jump counts
    // from the new time, so tests step to one deadline after another and not over several at once.
    void advance(std::chrono::seconds by) {
        manual.advance(by);
        settle();
    }
    // The figures given here travel with the event. A later re-check measures again through fresh,
    // so the two can differ.
    void press(PressureLevel level, MemoryInfo info = {100, 1000, 16384}) {
        c.handleMemoryPressure(level, info);
        settle();
    }
    // Counts matching lines, so an expected 1 also catches a line written twice.
    int lines(const QString& fragment) const {
        int n = 0;
        for (const LogEntry& e : log.entries("memory")) n += e.message.contains(fragment);
        return n;
    }
    std::optional<QString> recommendation() const {
        return status.memoryRecommendation() ? std::optional(status.memoryRecommendation()->message) : std::nullopt;
    }
};

// The threshold is a fifth of the total, cut to whole MB and held between 1536 and 3584. So 16384
// / 5 = 3276.8 gives 3276, 7679 / 5 = 1535.8 is raised to 1536, 17919 / 5 = 3583.8 gives 3583, and
// 65536 is held at 3584. A total of 0 gives the lower bound.
TEST(MemoryPressureCoordinator, LowMemoryThresholdBands) {
    const std::pair<quint64, quint64> table[] = {{16384, 3276}, {7679, 1536}, {7680, 1536}, {17919, 3583},
                                                 {17920, 3584}, {4096, 1536}, {65536, 3584}, {0, 1536}};
    for (auto [total, threshold] : table)
        EXPECT_EQ(MemoryPressureCoordinator::lowMemoryThresholdMB(total), threshold) << total;

    CoordinatorFixture f;
    // One MB above the threshold even a critical event is ignored; exactly at the threshold it
    // acts.
    f.press(PressureLevel::critical, {0, 3277, 16384});
    EXPECT_EQ(f.unloads, 0);
    EXPECT_EQ(f.lines("Memory pressure ignored — 3277MB available > 3276MB threshold"), 1);
    f.press(PressureLevel::critical, {0, 3276, 16384});
    EXPECT_EQ(f.unloads, 1);
}

TEST(MemoryPressureCoordinator, DecisionBranches) {
    // uses is the number of model uses begun beforehand, and pending tells whether an unload must
    // be left for later. A busy capture and a model in use lead to the same deferral and the same
    // log line.
    struct Case {
        const char* name;
        QString loaded;
        bool busy;
        int uses;
        PressureLevel level;
        int unloads;
        bool pending;
        const char* line;
    } cases[] = {
        {"nothing loaded", "", false, 0, PressureLevel::critical, 0, false, "Memory pressure ignored — LLM not loaded"},
        {"busy capture", kLarge, true, 0, PressureLevel::critical, 0, true,
         "Memory pressure: deferring LLM unload until recording finishes"},
        {"model in use", kLarge, false, 1, PressureLevel::warning, 0, true,
         "Memory pressure: deferring LLM unload until recording finishes"},
        {"critical", kLarge, false, 0, PressureLevel::critical, 1, false,
         "Memory pressure CRITICAL: unloading LLM immediately"},
        {"warning waits for the re-check", kLarge, false, 0, PressureLevel::warning, 0, false,
         "Memory pressure WARNING: re-checking RAM in 5s"},
    };
    for (const Case& k : cases) {
        CoordinatorFixture f;
        f.loaded = k.loaded;
        f.busy = k.busy;
        for (int i = 0; i < k.uses; ++i) f.c.beginModelUse();
        // No time passes after the event, so the warning case shows the state before its re-check
        // is due: nothing unloaded and nothing pending.
        f.press(k.level);
        EXPECT_EQ(f.unloads, k.unloads) << k.name;
        EXPECT_EQ(f.c.pendingMemoryUnload(), k.pending) << k.name;
        EXPECT_EQ(f.lines(k.line), 1) << k.name;
        // The event is recorded in every row, including the one that is then ignored.
        EXPECT_EQ(f.lines("Memory pressure event recorded: "), 1) << k.name;
        if (k.pending) {
            EXPECT_EQ(f.status.toastMessage(), "LLM will unload after recording — low memory") << k.name;
        }
    }
}

TEST(MemoryPressureCoordinator, AnUnloadForMemoryTellsTheUserAndCountsIt) {
    CoordinatorFixture f;
    // A critical event unloads without any clock step, unlike a warning, which waits for its
    // re-check.
    f.press(PressureLevel::critical);
    EXPECT_EQ(f.unloads, 1);
    // A background load is cancelled along with the unload, so it cannot bring the model back.
    EXPECT_EQ(f.cancels, 1);
    EXPECT_EQ(f.loaded, "");
    EXPECT_TRUE(f.c.lastUnloadWasForMemory);
    EXPECT_TRUE(f.status.llmUnavailable());
    EXPECT_EQ(f.status.llmUnavailableReason(), "Unloaded due to low memory");
    ASSERT_TRUE(f.status.actionBanner());
    EXPECT_EQ(f.status.actionBanner()->message, "Language model unloaded — low memory. Output stays unprocessed.");
    EXPECT_EQ(f.status.toastMessage(), "LLM unloaded — low memory");
    EXPECT_TRUE(f.status.backendLog().contains("LLM unloaded due to memory pressure."));
    EXPECT_EQ(f.defaults.integerValue("memoryPressureLifetimeUnloadCount"), 1);
    EXPECT_TRUE(f.c.pressureTracker().lastUnloadDate());
    // The unload itself plans the first reload, 90 s ahead.
    EXPECT_EQ(f.c.lastScheduledAutoReloadDelay(), 90s);
}

TEST(MemoryPressureCoordinator, AWarningIsReCheckedAfterFiveSecondsAndANewOneStartsTheWaitAgain) {
    CoordinatorFixture f;
    f.press(PressureLevel::warning);
    f.advance(3s);
    // Comes 3 s after the first warning and replaces its wait. The first re-check would have been
    // due at 5 s and the new one is due at 8 s, so nothing may happen at 6 s.
    f.press(PressureLevel::warning);
    EXPECT_EQ(f.lines("Memory pressure re-check cancelled — expected during shutdown or new pressure event"), 1);
    f.advance(3s);
    EXPECT_EQ(f.unloads, 0) << "the second warning waits its own 5 s";
    f.advance(2s);
    EXPECT_EQ(f.unloads, 1);

    CoordinatorFixture recovered;
    // The re-check finds 5000 MB available, above the 3276 MB threshold, although the event itself
    // reported 1000.
    recovered.fresh = {100, 5000, 16384};
    recovered.press(PressureLevel::warning);
    recovered.advance(5s);
    EXPECT_EQ(recovered.unloads, 0);
    EXPECT_EQ(recovered.lines("Memory recovered after delay — skipping unload (5000MB available)"), 1);

    CoordinatorFixture busy;
    busy.press(PressureLevel::warning);
    // The app becomes busy during the wait. The re-check has to ask again and defer, not rely on
    // the answer from the time of the warning.
    busy.busy = true;
    busy.advance(5s);
    EXPECT_EQ(busy.unloads, 0);
    EXPECT_TRUE(busy.c.pendingMemoryUnload());
}

TEST(MemoryPressureCoordinator, StopDuringTheReCheckOnlyWritesTheCancellation) {
    CoordinatorFixture f;
    f.press(PressureLevel::warning);
    // Marks the end of the log so far, so that mid() below leaves just the lines written from
    // stop() on.
    const int before = int(f.log.entries("memory").size());
    f.c.stop();
    f.settle();
    // Goes well past the 5 s of the re-check, to show that no wait survives stop().
    f.advance(60s);
    const QList<LogEntry> after = f.log.entries("memory").mid(before);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].message, "Memory pressure re-check cancelled — expected during shutdown or new pressure event");
    EXPECT_EQ(f.unloads, 0);
}

TEST(MemoryPressureCoordinator, AnEventSoonAfterAnUnloadIsDebouncedAndStillChecksTheBanner) {
    CoordinatorFixture f;
    // Small enough for recommendations, which the default of 16 GiB would suppress.
    f.physical = k8GiB;
    f.press(PressureLevel::critical);
    ASSERT_EQ(f.unloads, 1);
    EXPECT_EQ(f.recommendation(), "Try Qwen 3.5 2B — uses 3.8 GB less RAM") << "the unload checks the banner";
    // Cleared because an existing recommendation is not replaced; without this the second check
    // would find the old text and prove nothing.
    f.status.setMemoryRecommendation(std::nullopt);
    f.loaded = kLarge;  // loaded again by hand
    // 12 s after the unload lies inside the 30 s window, so the event is ignored although memory
    // is short and a model is loaded. The further 18 s bring the total to exactly 30, where events
    // act again.
    f.advance(12s);
    f.press(PressureLevel::critical);
    EXPECT_EQ(f.unloads, 1);
    EXPECT_EQ(f.lines("Memory pressure ignored — debounced — last unload 12s ago"), 1);
    EXPECT_EQ(f.recommendation(), "Try Qwen 3.5 2B — uses 3.8 GB less RAM");
    f.advance(18s);
    f.press(PressureLevel::critical);
    EXPECT_EQ(f.unloads, 2) << "30 s on, the event acts";
}

// The first attempt comes 90 s after the unload. The gaps after it are 90, 180, 360, 720, 900 and
// 900 s, doubling until they reach the limit of 900.
TEST(MemoryPressureCoordinator, AutomaticReloadsBackOffUntilTheModelIsBack) {
    CoordinatorFixture f;
    f.press(PressureLevel::critical);
    // Attempt n starts at these seconds after the unload while the model does not come back.
    const int attemptsAt[] = {90, 180, 360, 720, 1440, 2340, 3240};
    int now = 0;
    int attempt = 0;
    for (int at : attemptsAt) {
        // Stops one second short of the attempt and then takes the last second by itself, so both
        // an early and a late start would fail.
        f.advance(std::chrono::seconds(at - now - 1));
        EXPECT_EQ(f.starts, attempt) << "not yet at " << at - 1;
        // Set just before the step that runs the seventh attempt, so the first six leave the model
        // missing.
        if (attempt == 6) f.reloadSucceeds = true;
        f.advance(1s);
        now = at;
        EXPECT_EQ(f.starts, ++attempt) << "at " << at;
        EXPECT_EQ(f.c.pressureTracker().reloadAttemptCount(), attempt);
    }
    EXPECT_EQ(f.status.toastMessage(), "Reloading language model...");
    EXPECT_EQ(f.lines("Auto-reloading LLM — 12000MB available, 7203MB needed, attempt 7"), 1);
    // A started load is not taken as success. One more check follows after the back-off, finds the
    // model loaded and ends the cycle with no sleep left on the clock.
    f.advance(900s);
    EXPECT_EQ(f.lines("Auto-reload stopped — LLM is loaded again"), 1);
    EXPECT_EQ(f.manual.sleeperCount(), 0) << "nothing more is scheduled";
    EXPECT_EQ(f.c.lastScheduledAutoReloadDelay(), std::nullopt);
    EXPECT_EQ(f.starts, 7);
}

// The checks fall at 90 s, 210 s and 330 s after the unload. The first is put off because the app
// is busy, the second because memory is short, and the third starts the load as attempt 1.
TEST(MemoryPressureCoordinator, ABusyOrShortCheckRetriesInTwoMinutesWithoutCountingAnAttempt) {
    CoordinatorFixture f;
    f.physical = k8GiB;
    f.press(PressureLevel::critical);
    // Removes the recommendation made by the unload, so that the one found later must come from
    // the skipped reload.
    f.status.setMemoryRecommendation(std::nullopt);
    f.busy = true;
    f.advance(90s);
    EXPECT_EQ(f.lines("Auto-reload deferred — recording/processing in flight, retrying in 120s"), 1);
    f.busy = false;
    f.provided = {100, 7203, 16384};  // needed must be strictly less than available
    f.advance(120s);
    EXPECT_EQ(f.lines("Auto-reload skipped — 7203MB available < 7203MB needed, retrying in 120s"), 1);
    EXPECT_TRUE(f.recommendation()) << "a skipped reload checks the banner";
    f.provided = {100, 7204, 16384};
    // 119 s is one second short of the retry, so nothing may have started yet.
    f.advance(119s);
    EXPECT_EQ(f.starts, 0);
    f.advance(1s);
    EXPECT_EQ(f.starts, 1);
    EXPECT_EQ(f.c.pressureTracker().reloadAttemptCount(), 1);
}

TEST(MemoryPressureCoordinator, InRawModeTheUnloadOnlyToastsAndTheReloadStops) {
    CoordinatorFixture f;
    // Raw mode needs no model, so losing it is no fault to report: the memory is still freed, but
    // the unavailable flag, its reason and the banner stay unset.
    f.settings.setLlmMode(LLMMode::raw);
    f.press(PressureLevel::critical);
    EXPECT_EQ(f.unloads, 1);
    EXPECT_FALSE(f.status.llmUnavailable());
    EXPECT_EQ(f.status.llmUnavailableReason(), "");
    EXPECT_FALSE(f.status.actionBanner());
    EXPECT_EQ(f.status.toastMessage(), "LLM unloaded — low memory");
    // The reload was planned all the same. Its check at 90 s sees the mode and ends the cycle
    // without planning another.
    f.advance(90s);
    EXPECT_EQ(f.lines("Auto-reload stopped — current mode does not require an LLM"), 1);
    EXPECT_EQ(f.starts, 0);
    EXPECT_EQ(f.manual.sleeperCount(), 0);
}

TEST(MemoryPressureCoordinator, MemoryNeededAndBackOffFigures) {
    CoordinatorFixture f;
    f.settings.setActiveLLMModel("mlx-community/Qwen3.5-4B-MLX-4bit");  // 3.06 GB
    // Size in GB times 1024, cut to whole MB, plus 1500: 3.06 * 1024 = 3133.44 gives 3133 + 1500 =
    // 4633.
    EXPECT_EQ(f.c.requiredMemoryMB(), 4633u);
    f.settings.setActiveLLMModel("someone/unknown");
    // An id found in no list is taken as 2.8 GB: 2.8 * 1024 = 2867.2, so 2867 + 1500 = 4367.
    EXPECT_EQ(f.c.requiredMemoryMB(), 4367u);
    f.settings.setActiveLLMModel("mlx-community/translategemma-4b-it-4bit");  // found in the second list
    EXPECT_EQ(f.c.requiredMemoryMB(), 2273u + 1500u);

    // The delay is 90 s doubled for each attempt after the first, at most 900: attempt 4 gives
    // 720, and attempt 5 would give 1440 but is held at 900. Counts below 1 give 0, and 1000 shows
    // that a very large count still stays at the limit.
    const std::pair<int, int> backoff[] = {{-1, 0}, {0, 0}, {1, 90}, {2, 180}, {3, 360},
                                           {4, 720}, {5, 900}, {6, 900}, {1000, 900}};
    for (auto [n, seconds] : backoff) EXPECT_EQ(MemoryPressureTracker::backoff(n).count(), seconds) << n;

    MemoryPressureTracker& t = f.c.pressureTracker();
    EXPECT_EQ(t.nextReloadDelay(f.manual.now()), 0.0);
    for (int i = 0; i < 3; ++i) t.recordReloadAttempt();
    // Three attempts mean a back-off of 360 s from the last one. After 100 s there are 260 left;
    // after 400 s the result is 0, not a negative number.
    EXPECT_DOUBLE_EQ(t.nextReloadDelay(f.manual.now() + 100s), 260.0);
    EXPECT_DOUBLE_EQ(t.nextReloadDelay(f.manual.now() + 400s), 0.0);
    // An unload starts the back-off afresh by clearing both the count and the date of the last
    // attempt.
    t.recordUnload();
    EXPECT_EQ(t.reloadAttemptCount(), 0);
    EXPECT_EQ(t.lastReloadAttemptDate(), std::nullopt);
}

TEST(MemoryPressureCoordinator, RecommendationRulesInEnglishAndGerman) {
    // A null en means that no recommendation may appear. The two languages differ just in the
    // decimal sign of the figure, since the sentence itself stays English.
    struct Case {
        const char* name;
        quint64 physical;
        QString model;
        int reloads;
        bool emptyCatalogue;
        const char* en;  // nullptr: no recommendation
        const char* de;
    } cases[] = {
        {"above 8 GiB", k8GiB + 1, kLarge, 0, false, nullptr, nullptr},
        {"exactly 8 GiB, large model", k8GiB, kLarge, 0, false, "Try Qwen 3.5 2B — uses 3.8 GB less RAM",
         "Try Qwen 3.5 2B — uses 3,8 GB less RAM"},
        {"unknown model counts as 2.8 GB", k8GiB, "someone/unknown", 0, false,
         "Try Qwen 3.5 2B — uses 1.0 GB less RAM", "Try Qwen 3.5 2B — uses 1,0 GB less RAM"},
        {"no general models", k8GiB, kLarge, 0, true, "Try a lighter model — uses 4.4 GB less RAM",
         "Try a lighter model — uses 4,4 GB less RAM"},
        {"small model, one reload", k8GiB, kLightest, 1, false, nullptr, nullptr},
        {"small model, two reloads", k8GiB, kLightest, 2, false,
         "8 GB RAM is tight for on-device LLM — try a smaller model",
         "8 GB RAM is tight for on-device LLM — try a smaller model"},
        {"translation model of 2.22 GB is not small", k8GiB, "mlx-community/translategemma-4b-it-4bit", 0, false,
         "Try Qwen 3.5 2B — uses 0.5 GB less RAM", "Try Qwen 3.5 2B — uses 0,5 GB less RAM"},
    };
    // A QLocale built without arguments is the current default. The default applies to the whole
    // process, so it is kept here and put back at the end for the tests that follow.
    const QLocale previous;
    for (const char* localeName : {"en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(localeName)));
        const bool german = QLatin1String(localeName) == QLatin1String("de_DE");
        for (const Case& k : cases) {
            CoordinatorFixture f;
            f.physical = k.physical;
            f.settings.setActiveLLMModel(k.model);
            if (k.emptyCatalogue) f.general.clear();
            // The number of recorded reload attempts decides for the small model: one is not
            // enough for a recommendation, two are.
            for (int i = 0; i < k.reloads; ++i) f.c.pressureTracker().recordReloadAttempt();
            f.c.updateMemoryBanner();
            const char* expected = german ? k.de : k.en;
            // The savings are rounded to one decimal: 5.57 - 1.75 = 3.82 shows as 3.8, and for the
            // translation model 2.22 - 1.75 = 0.47 shows as 0.5.
            EXPECT_EQ(f.recommendation(), expected ? std::optional<QString>(QString::fromUtf8(expected)) : std::nullopt)
                << k.name << " in " << localeName;
            if (expected) {
                // In the rows that expect a recommendation, recorded reloads occur just with the
                // small model, so a count above 0 stands for the hardware kind.
                EXPECT_EQ(f.status.memoryRecommendation()->kind,
                          k.reloads ? MemoryRecommendation::Kind::hardwareInsufficient
                                    : MemoryRecommendation::Kind::switchToLightweight)
                    << k.name;
            }
        }
    }
    QLocale::setDefault(previous);
}

TEST(MemoryPressureCoordinator, RecommendationStaysAwayWhenDismissedPresentOrPointless) {
    // arrange changes a finished fixture with 8 GiB and the large model selected, a state that
    // would otherwise produce a recommendation. Each row thus names the one thing that prevents or
    // replaces it.
    struct Case {
        const char* name;
        std::function<void(CoordinatorFixture&)> arrange;
        std::optional<QString> expected;
    } cases[] = {
        {"dismissed this run", [](CoordinatorFixture& f) { f.status.setMemoryRecommendationDismissed(true); },
         std::nullopt},
        {"never again",
         [](CoordinatorFixture& f) { f.defaults.setBool("memoryBannerPermanentlyDismissed", true); }, std::nullopt},
        {"an existing one is not refreshed",
         [](CoordinatorFixture& f) {
             f.status.setMemoryRecommendation(
                 MemoryRecommendation{MemoryRecommendation::Kind::switchToCloud, "earlier"});
         },
         QString("earlier")},
        {"the lightest model is the selected one",
         [](CoordinatorFixture& f) {
             // The catalogue holds nothing but the selected model, so there is nothing else to
             // suggest.
             ModelInfo only;
             only.id = kLarge;
             only.name = "Qwen 3.5 9B";
             only.sizeGB = 5.57;
             f.general = {only};
         },
         std::nullopt},
        {"no saving",
         [](CoordinatorFixture& f) {
             // 6.0 GB against the selected 5.57 would make the saving negative.
             ModelInfo heavier;
             heavier.id = "x/heavier";
             heavier.name = "Heavier";
             heavier.sizeGB = 6.0;
             f.general = {heavier};
         },
         std::nullopt},
    };
    for (const Case& k : cases) {
        CoordinatorFixture f;
        f.physical = k8GiB;
        k.arrange(f);
        f.c.updateMemoryBanner();
        EXPECT_EQ(f.recommendation(), k.expected) << k.name;
    }
}

TEST(MemoryPressureCoordinator, ThePressureSourceIsInstalledOnceAndItsEventsReachTheMainThread) {
    CoordinatorFixture f;
    f.c.startMonitoring();
    FakeMemoryPressureSource* first = f.source;
    f.c.startMonitoring();
    // The same pointer shows that the factory did not run again, since each run of it stores a new
    // one.
    ASSERT_EQ(f.source, first);
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(f.lines("Memory pressure monitoring started"), 1);
    // The source sends a level without figures, so the coordinator measures for itself. Used
    // memory is (16384 - 1000) / 16384 = 93.9 %, logged as 94%.
    f.fresh = {300, 1000, 16384};
    first->send(PressureLevel::critical);
    EXPECT_EQ(f.unloads, 0) << "handled on the main thread, not in the source's call";
    // Two rounds give both the hand-over to the main thread and the unload that follows it time to
    // run.
    f.settle();
    f.settle();
    EXPECT_EQ(f.unloads, 1);
    EXPECT_EQ(f.lines("Memory CRITICAL — app: 300MB, available: 1000MB, used: 94%"), 1);
    f.c.stop();
    EXPECT_FALSE(f.c.isMonitoring());
}

}  // namespace
}  // namespace mb
