/*
 * Drives the accelerator chain of LLMManager from settings to job routing, using the real
 * command-line engines over fake tools. A typical test sets the chosen tool and its consent dates,
 * scripts what the probe will find, and awaits the reconcile task before it reads the chain, the
 * status and the router. The chain follows from three inputs: the choice, consent no older than
 * the cut-off, and a usable tool. Later tests change the settings while probes are still blocked,
 * and follow a usage-limit notice from the engine through the shared stand-down store to the
 * banner and back into routing.
 */
#include "EngineTestSupport.h"

#include "llm/LLMManager.h"
#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"
#include "llm/accelerators/CodexCLILLMEngine.h"
#include "llm/accelerators/CommandLineAccelerators.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTimer>

namespace mb {
namespace {

using Availability = LLMManager::AcceleratorAvailability;

// The two sides of the consent boundary: consent at `cutoff` counts, consent at `dayBefore` does
// not. Fixed UTC instants keep the result independent of the machine's clock and time zone.
const QDateTime cutoff = QDateTime::fromSecsSinceEpoch(1789171200, Qt::UTC);
const QDateTime dayBefore = cutoff.addDays(-1);

// One handled event may post another, hence several passes. processEvents() does not wait for new
// events, so this cannot stand in for awaiting work that is still running on another thread.
void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A null task fails here instead of being dereferenced; the assertion leaves only this helper, so
// the calling test goes on. The task is passed as a parameter because a coroutine copies its
// parameters into its frame, whereas a capture would die with the temporary lambda.
void await(const LLMManaging::ReconcileTask& task) {
    ASSERT_TRUE(task);
    test::runTask([](LLMManaging::ReconcileTask t) -> QCoro::Task<void> { co_await *t; }(task));
}

// The manager with the real command-line engines over fake tools, a probe the test scripts
// and a stand-down store of its own.
struct ChainRig {
    test::TemporaryFolderScope temp;
    test::FakeTool claude{QStringLiteral("claude")};
    test::FakeTool codex{QStringLiteral("codex")};
    // Declaration order matters from here: `settings` is built on `defaults`, `status` on
    // `settings`, and `manager` on both of those plus `onDevice`. Moving one up would hand out a
    // member that is not yet constructed.
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    std::shared_ptr<FakeLLMEngine> onDevice = FakeLLMEngine::onDevice();
    LLMManager manager{status, settings, onDevice};
    CLIStandDownStore store;
    // What the scripted probe reports for each tool. A tool without an entry gets a default
    // Availability, which stands for one that is missing.
    std::map<CloudAccelerator, Availability> probed;
    int probes = 0;

    ChainRig() {
        status.announce = [](const QString&, int) {};
        CommandLineAccelerators::install(manager, settings);
        manager.acceleratorProbe = [this](CloudAccelerator p) {
            ++probes;
            return probed.count(p) ? probed.at(p) : Availability{};
        };
        // The init-capture copies the maker already in place before the assignment replaces it, so
        // the wrapper calls that one and not itself. Engines that are not a CLILLMEngine pass
        // through unchanged; the others write their notices to this rig's store.
        manager.acceleratorEngineMaker = [this, make = manager.acceleratorEngineMaker](
                                             CloudAccelerator p, const Availability& a, LLMManager::EnginePtr fallback) {
            auto engine = make(p, a, std::move(fallback));
            if (auto cli = std::dynamic_pointer_cast<CLILLMEngine>(engine)) cli->standDown = &store;
            return engine;
        };
        // Reads the same store the engines are given, so a notice recorded by an engine or
        // directly by a test reaches the manager.
        manager.standDownLookup = [this](const QString& provider) { return store.notice(provider); };
    }
    void usable(CloudAccelerator p) {
        probed[p] = {true, p == CloudAccelerator::claudeCode ? claude.path() : codex.path()};
    }
    // The tool has a path but is not usable, unlike a missing tool, which has no entry at all.
    void signedOut(CloudAccelerator p) {
        probed[p] = {false, p == CloudAccelerator::claudeCode ? claude.path() : codex.path()};
    }
    // Provider names in chain order, as the order is part of what the tests check. An engine
    // without a provider name shows up as "device".
    QStringList chain() const {
        QStringList names;
        for (const auto& e : manager.acceleratorEngines()) names << e->providerName().value_or(QStringLiteral("device"));
        return names;
    }
    // Unwraps a fallback engine into the providers it tries, in order. A bare engine gives a list
    // of one, so both shapes can be compared in the same way.
    static QStringList links(const LLMManager::EnginePtr& engine) {
        QStringList names;
        if (auto c = std::dynamic_pointer_cast<JobFallbackEngine>(engine))
            for (const auto& e : c->links()) names << e->providerName().value_or(QStringLiteral("device"));
        else
            names << engine->providerName().value_or(QStringLiteral("device"));
        return names;
    }
};

// Consent alone selects nothing, and a choice without valid consent is not replaced by another
// consented tool: with Claude Code a day early and Codex at the cut-off, the result is still
// empty.
TEST(AcceleratorChain, ConsentedSelectionCountsFromTheCutOffOn) {
    using CA = CloudAccelerator;
    struct Case {
        const char* name;
        std::optional<CA> chosen;
        std::optional<QDateTime> claude, codex;
        std::optional<LLMManager::ConsentedSelection> expected;
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, cutoff, cutoff, std::nullopt},
        {"consent a day early", CA::claudeCode, dayBefore, cutoff, std::nullopt},
        {"the cut-off itself counts", CA::claudeCode, cutoff, std::nullopt, {{CA::claudeCode, {CA::claudeCode}}}},
        {"chosen first, then the others", CA::claudeCode, cutoff, cutoff.addSecs(5),
         {{CA::claudeCode, {CA::claudeCode, CA::codex}}}},
        {"an early other consent is left out", CA::codex, dayBefore, cutoff, {{CA::codex, {CA::codex}}}},
    };
    for (const Case& c : cases) {
        // A new rig per case keeps consent dates from leaking into the next one.
        ChainRig rig;
        rig.settings.setCloudAccelerator(c.chosen);
        rig.settings.setClaudeConsentAt(c.claude);
        rig.settings.setCodexConsentAt(c.codex);
        EXPECT_EQ(rig.manager.consentedAccelerator(), c.expected) << c.name;
    }
}

// Usable tools are lined up with the chosen one first. When the chosen tool drops out the next
// moves up, and the provider label follows the engine at the head, not the choice in the settings.
TEST(AcceleratorChain, BuildsFromTheUsableConsentedToolsAndRoutesJobs) {
    using CA = CloudAccelerator;
    {  // Codex chosen, Claude Code consented but signed out.
        ChainRig rig;
        rig.settings.setCloudAccelerator(CA::codex);
        rig.settings.setCodexConsentAt(cutoff);
        rig.settings.setClaudeConsentAt(cutoff);
        rig.usable(CA::codex);
        rig.signedOut(CA::claudeCode);
        test::LogCapture log;
        await(rig.manager.scheduleAcceleratorReconcile());
        EXPECT_EQ(rig.chain(), QStringList{"OpenAI"});
        EXPECT_TRUE(log.contains(QStringLiteral("Cloud accelerator active (provider=codex, engines=1)")));
        EXPECT_TRUE(rig.status.acceleratorEngineActive());
        EXPECT_EQ(rig.status.acceleratorProviderLabel(), QStringLiteral("Codex (ChatGPT)"));
        // Stops the block here if the chain is empty, since front() on an empty container is
        // undefined.
        ASSERT_FALSE(rig.chain().isEmpty());
        EXPECT_TRUE(std::dynamic_pointer_cast<CodexCLILLMEngine>(rig.manager.acceleratorEngines().front()));
    }
    {  // Claude Code chosen but missing, Codex consented and usable: notes go to Codex, dictation stays here.
        ChainRig rig;
        rig.settings.setCloudAccelerator(CA::claudeCode);
        rig.settings.setClaudeConsentAt(cutoff);
        rig.settings.setCodexConsentAt(cutoff);
        // Dictation is allowed on purpose, so the on-device result below cannot be put down to the
        // setting being off.
        rig.settings.setAcceleratorDictationEnabled(true);
        rig.usable(CA::codex);
        test::LogCapture log;
        await(rig.manager.scheduleAcceleratorReconcile());
        EXPECT_TRUE(log.contains(
            QStringLiteral("Selected accelerator claudeCode: CLI missing or signed out — not in the chain")));
        EXPECT_EQ(rig.chain(), QStringList{"OpenAI"});
        EXPECT_EQ(rig.status.acceleratorProviderLabel(), QStringLiteral("Codex (ChatGPT)"));
        const auto router = rig.manager.makeJobRouter();
        EXPECT_EQ(ChainRig::links(router->engine(LLMJob::sessionNotes)), (QStringList{"OpenAI", "device"}));
        EXPECT_EQ(ChainRig::links(router->engine(LLMJob::formatAuthoring)), (QStringList{"OpenAI", "device"}));
        // Codex takes the notes but does not inherit dictation from the missing chosen tool. The
        // comparison is by pointer: the router returns the plain on-device engine, with no
        // fallback wrapper around it.
        EXPECT_EQ(router->engine(LLMJob::dictation), rig.onDevice);
    }
    {  // Both usable, Claude Code chosen.
        ChainRig rig;
        rig.settings.setCloudAccelerator(CA::claudeCode);
        rig.settings.setClaudeConsentAt(cutoff);
        rig.settings.setCodexConsentAt(cutoff);
        rig.usable(CA::codex);
        rig.usable(CA::claudeCode);
        await(rig.manager.scheduleAcceleratorReconcile());
        EXPECT_EQ(rig.chain(), (QStringList{"Anthropic", "OpenAI"}));
        EXPECT_EQ(rig.status.acceleratorProviderLabel(), QStringLiteral("Claude (Anthropic)"));
        const auto router = rig.manager.makeJobRouter();
        EXPECT_EQ(ChainRig::links(router->engine(LLMJob::sessionNotes)), (QStringList{"Anthropic", "OpenAI", "device"}));
        EXPECT_EQ(router->engine(LLMJob::dictation), rig.onDevice);  // dictation not allowed yet
        // The router made earlier picks up the change with no new reconcile, because it consults
        // the setting when asked for an engine. Dictation then gets the chosen tool and the
        // device; OpenAI is skipped although it is in the chain.
        rig.settings.setAcceleratorDictationEnabled(true);
        EXPECT_EQ(ChainRig::links(router->engine(LLMJob::dictation)), (QStringList{"Anthropic", "device"}));
        EXPECT_EQ(router->alternates().size(), 1u);

        // Consent dated before the cut-off: the chain empties at once and every job stays here.
        rig.settings.setClaudeConsentAt(dayBefore);
        // Called directly because this rig never starts observing its settings. Nothing is awaited
        // before the checks, so the chain has to be emptied within this call, Codex included,
        // although its own consent still stands.
        rig.manager.onAcceleratorSettingsChanged();
        EXPECT_TRUE(rig.chain().isEmpty());
        EXPECT_FALSE(rig.status.acceleratorEngineActive());
        EXPECT_EQ(rig.status.acceleratorProviderLabel(), std::nullopt);
        EXPECT_FALSE(rig.manager.isOptedIn(LLMJob::sessionNotes));
        EXPECT_EQ(router->engine(LLMJob::sessionNotes), rig.onDevice);
        EXPECT_EQ(router->accelerator(), nullptr);
        EXPECT_TRUE(router->alternates().empty());
    }
}

// Being opted in depends on choice and consent, being active on a usable engine. Here no tool is
// scripted, so notes stay opted in while the chain is empty; dictation is not opted in because its
// setting was never turned on.
TEST(AcceleratorChain, NoUsableToolKeepsEveryJobOnTheDeviceButNotesStayOptedIn) {
    ChainRig rig;
    rig.settings.setCloudAccelerator(CloudAccelerator::claudeCode);
    rig.settings.setClaudeConsentAt(cutoff);
    test::LogCapture log;
    await(rig.manager.scheduleAcceleratorReconcile());
    EXPECT_TRUE(log.contains(QStringLiteral("Cloud accelerator requested but no CLI usable — staying on-device")));
    EXPECT_FALSE(rig.manager.isAcceleratorActive());
    EXPECT_TRUE(rig.manager.isOptedIn(LLMJob::sessionNotes));
    EXPECT_FALSE(rig.manager.isOptedIn(LLMJob::dictation));
    EXPECT_EQ(rig.manager.makeJobRouter()->engine(LLMJob::sessionNotes), rig.onDevice);
}

TEST(AcceleratorChain, SettingsChangeDropsWithdrawnToolsAtOnceAndProbesOffTheMainThread) {
    using CA = CloudAccelerator;
    ChainRig rig;
    rig.settings.setCloudAccelerator(CA::claudeCode);
    rig.settings.setClaudeConsentAt(cutoff);
    rig.settings.setCodexConsentAt(cutoff);
    rig.usable(CA::codex);
    rig.usable(CA::claudeCode);
    // Observing starts a first reconcile by itself, which is why a pending task can be awaited
    // without scheduling one.
    rig.manager.observeAcceleratorSettings();
    await(rig.manager.pendingAcceleratorReconcile());
    ASSERT_EQ(rig.chain(), (QStringList{"Anthropic", "OpenAI"}));

    // From now on every probe blocks until the test lets it go.
    QSemaphore gate;
    // Copied before the replacement below, so the blocking probe can still give the scripted
    // answer.
    const auto probe = rig.manager.acceleratorProbe;
    rig.manager.acceleratorProbe = [&gate, probe](CA p) {
        gate.acquire();
        return probe(p);
    };
    rig.settings.setCodexConsentAt(std::nullopt);
    bool served = false;
    // Fires only if the event loop turns. A probe run on the main thread would block in acquire()
    // and settle() would never return.
    QTimer::singleShot(0, [&served] { served = true; });
    settle();
    EXPECT_TRUE(served) << "the main thread kept serving while the probe blocked";
    // No probe has been let through yet, so the shorter chain cannot come from a finished
    // reconcile.
    EXPECT_EQ(rig.chain(), QStringList{"Anthropic"}) << "the withdrawn tool left at once";

    // A reconcile still probing when the chosen tool changes is dropped when it returns.
    const auto stale = rig.manager.pendingAcceleratorReconcile();
    rig.settings.setCodexConsentAt(cutoff);
    rig.settings.setCloudAccelerator(CA::codex);
    settle();
    // Capturing starts after the first chain became active, so a "provider=claudeCode" line could
    // only come from the outdated reconcile.
    test::LogCapture log;
    // Each probe call uses up one permit and returns none; ten cover the calls of both reconciles.
    gate.release(10);
    await(stale);
    await(rig.manager.pendingAcceleratorReconcile());
    settle();
    EXPECT_EQ(rig.chain(), (QStringList{"OpenAI", "Anthropic"}));
    EXPECT_FALSE(log.contains(QStringLiteral("provider=claudeCode")));
    EXPECT_TRUE(log.contains(QStringLiteral("Cloud accelerator active (provider=codex, engines=2)")));
}

TEST(AcceleratorChain, StandDownBannerNeverReplacesAnotherAndStaysDismissed) {
    ChainRig rig;
    rig.settings.setCloudAccelerator(CloudAccelerator::claudeCode);
    rig.settings.setClaudeConsentAt(cutoff);
    const QString notice = QStringLiteral("Your Claude usage limit is reached — used on-device instead.");
    // Recorded by hand, so the banner logic is tested without running an engine.
    rig.store.record(notice, QStringLiteral("Anthropic"));
    const ActionBanner other{ActionBanner::Kind::llmUnavailable(), QStringLiteral("other")};

    rig.status.setActionBanner(other);
    rig.manager.resolveAccelerator();
    EXPECT_EQ(rig.status.actionBanner(), other);

    rig.status.setActionBanner(std::nullopt);
    rig.manager.resolveAccelerator();
    const ActionBanner expected{ActionBanner::Kind::acceleratorStoodDown(QStringLiteral("Anthropic")),
                                notice + QStringLiteral(" Murmurbridge skips Claude Code until you restart it.")};
    EXPECT_EQ(rig.status.actionBanner(), expected);

    // The notice is still in the store after this, so the manager has to remember the dismissal
    // apart from it; otherwise either call below would bring the banner back.
    rig.status.dismissActionBanner();
    rig.manager.refreshStandDownBanner();
    rig.manager.resolveAccelerator();
    EXPECT_EQ(rig.status.actionBanner(), std::nullopt);
}

// Runs the whole path: real probe, real engine, fake tool, then the fallback. Only the contents of
// the answer file change between the two dictations.
TEST(AcceleratorChain, FakeClaudeAnswersADictationUntilItsUsageLimitThenTheDeviceServes) {
    ChainRig rig;
    // The real probe, over the fake tool in the test's home folder.
    rig.manager.acceleratorProbe = [](CloudAccelerator p) {
        return CommandLineAccelerators::probeAccelerator(p, test::testHome(), &LocalCLIProcess::isExecutable,
                                                         CommandLineAccelerators::defaultRunner(),
                                                         LocalCLIProcess::processEnvironment());
    };
    const QString answer = test::testHome() + QStringLiteral("/claude-answer.json");
    test::writeFile(answer, R"({"result":"Hello, this is a test."})");
    // With `auth` as first argument the script reports a signed-in account for the probe;
    // otherwise it prints the answer file, read afresh on each run. arg() fills in `%1` and leaves
    // the shell's `$1` alone.
    rig.claude.install(QStringLiteral("if [ \"$1\" = auth ]; then echo '{\"loggedIn\":true,\"subscriptionType\":\"max\"}'; "
                                      "exit 0; fi; cat \"%1\"")
                           .arg(answer));
    rig.settings.setCloudAccelerator(CloudAccelerator::claudeCode);
    rig.settings.setClaudeConsentAt(cutoff);
    rig.settings.setAcceleratorDictationEnabled(true);
    await(rig.manager.scheduleAcceleratorReconcile());
    ASSERT_EQ(rig.chain(), QStringList{"Anthropic"});

    const auto router = rig.manager.makeJobRouter();
    const auto dictate = [&router] {
        return test::runTask(router->engine(LLMJob::dictation)
                                 ->process(QStringLiteral("hello this is a test"), LLMMode::cleanup, QString(),
                                           std::nullopt, {}, {}));
    };
    EXPECT_EQ(dictate(), QStringLiteral("Hello, this is a test."));
    // Shows that the text came from the tool and not from the fallback behind it.
    EXPECT_TRUE(rig.onDevice->requests().empty());

    // The tool now reports a usage limit. The dictation still succeeds, with the fake on-device
    // engine's reply, so the user loses no text.
    test::writeFile(answer, R"({"is_error":true,"api_error_status":429,"result":""})");
    EXPECT_EQ(dictate(), QStringLiteral("processed"));
    // Gives a banner update posted to the main thread the chance to arrive.
    settle();
    ASSERT_TRUE(rig.status.actionBanner());
    EXPECT_TRUE(rig.status.actionBanner()->kind.is(ActionBanner::Kind::Case::acceleratorStoodDown));
    EXPECT_TRUE(rig.status.actionBanner()->message.endsWith(QStringLiteral("Murmurbridge skips Claude Code until you restart it.")));
    // The same router now returns the bare device engine, so later dictations do not try the tool
    // first.
    EXPECT_EQ(router->engine(LLMJob::dictation), rig.onDevice) << "a stood-down tool is left out";
}

}  // namespace
}  // namespace mb
