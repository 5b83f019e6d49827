// The provider re-processing uses in the application: each closure reads the language-model
// manager, the settings and the dictionary at the call, the token limit comes from the
// catalogue, and the model-use bracket holds a memory unload back until the last use ends.
#include "history/ReprocessProvider.h"

#include "cleanup/CustomDictionary.h"
#include "llm/LLMManager.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/AsyncTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace Qt::Literals::StringLiterals;

// The context size stays optional because a missing size has to be told apart from a small one.
ModelInfo catalogueEntry(const QString& id, std::optional<qint64> contextTokens) {
    ModelInfo m;
    m.id = id;
    m.name = id;
    m.category = ModelInfo::ModelCategory::llm;
    m.contextTokens = contextTokens;
    return m;
}

// Declaration order matters: the manager is built from status, settings and engine, and the
// provider's closures read the manager, settings and dictionary. The provider comes last, so it is
// built last and destroyed first.
struct LiveProvider {
    QTemporaryDir dir;
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    std::shared_ptr<FakeLLMEngine> engine = FakeLLMEngine::onDevice();
    LLMManager manager{status, settings, engine};
    CustomDictionary dictionary{dir.path() + u"/custom-dictionary.json"_s};
    ReprocessProvider provider;

    // The default catalogue joins the language and translation models the application has built
    // in. A test that needs context sizes passes its own list.
    explicit LiveProvider(QList<ModelInfo> catalogue = ModelInfo::llmModels() + ModelInfo::translationModels()) {
        // Announcements are replaced by a function that does nothing, so status changes have no
        // outside effect during the test.
        status.announce = [](const QString&, int) {};
        settings.setLlmMode(LLMMode::cleanup);
        provider = ReprocessProvider::live(manager, settings, dictionary, std::move(catalogue));
    }
};

}  // namespace

TEST(ReprocessProviderLive, EveryClosureIsSetAndReadsItsSourceAtTheCall) {
    LiveProvider live;
    const ReprocessProvider& p = live.provider;
    // A fatal check, because the lines below call these closures.
    ASSERT_TRUE(p.getLLMEngine && p.getEngineForJob && p.getSingleCallTokenLimit && p.ensureLocalModelReady &&
                p.beginModelUse && p.endModelUse && p.getDictionaryTerms);

    EXPECT_EQ(p.getLLMEngine(), live.engine);
    // No accelerator is consented: the on-device engine serves both jobs itself.
    EXPECT_EQ(p.getEngineForJob(LLMJob::dictation), live.engine);
    EXPECT_EQ(p.getEngineForJob(LLMJob::sessionNotes), live.engine);

    // The dictionary is still empty here. The same provider must return both terms after the adds,
    // which rules out a list taken when it was made.
    EXPECT_TRUE(p.getDictionaryTerms().isEmpty());
    live.dictionary.add(u"murmur bridge"_s, u"Murmurbridge"_s);
    live.dictionary.add(u"kay ten"_s, u"K10"_s);
    const QList<std::pair<QString, QString>> terms{{u"kay ten"_s, u"K10"_s}, {u"murmur bridge"_s, u"Murmurbridge"_s}};
    EXPECT_EQ(p.getDictionaryTerms(), terms) << "entries added after the provider was made, newest first";
}

TEST(ReprocessProviderLive, TheTokenLimitFollowsTheActiveModelInTheCatalogue) {
    LiveProvider live({catalogueEntry(u"org/large"_s, 65536), catalogueEntry(u"org/small"_s, 8192),
                       catalogueEntry(u"org/unsized"_s, std::nullopt)});
    struct Case {
        const char* name;
        QString active;
        std::optional<int> limit;
    };
    // The limit is the smaller of the context size and 32768: 65536 gives 32768, and 8192 stays
    // 8192. Without a size or a catalogue entry the result is empty, not zero.
    const Case cases[] = {
        {"a context of 65536 is capped", u"org/large"_s, 32768},
        {"a smaller context is the limit", u"org/small"_s, 8192},
        {"no context size, no limit", u"org/unsized"_s, std::nullopt},
        {"an id outside the catalogue, no limit", u"org/elsewhere"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The provider is not rebuilt between rows, so the limit has to be looked up again for the
        // model that is active now.
        live.settings.setActiveLLMModel(c.active);
        EXPECT_EQ(live.provider.getSingleCallTokenLimit(), c.limit);
    }
    // The application's catalogue carries no context sizes yet.
    LiveProvider builtIn;
    builtIn.settings.setActiveLLMModel(ModelInfo::llmModels().front().id);
    // The id was taken from the built-in models, so the empty result comes from the missing size
    // and not from a failed lookup.
    EXPECT_EQ(builtIn.provider.getSingleCallTokenLimit(), std::nullopt);
}

TEST(ReprocessProviderLive, OverlappingUsesReleaseADeferredUnloadOnlyAtTheLastEnd) {
    LiveProvider live;
    MemoryPressureCoordinator& coordinator = live.manager.coordinator();
    int unloads = 0;
    // The real unload is replaced by a coroutine that counts its runs.
    coordinator.unloadLLM = [&]() -> QCoro::Task<void> {
        ++unloads;
        co_return;
    };
    live.provider.beginModelUse();
    live.provider.beginModelUse();
    EXPECT_EQ(coordinator.modelUseCount(), 2);
    coordinator.setPendingMemoryUnload(true);  // pressure arrived while both conversions ran

    live.provider.endModelUse();
    EXPECT_EQ(coordinator.modelUseCount(), 1);
    EXPECT_TRUE(coordinator.pendingMemoryUnload()) << "one conversion still uses the model";

    live.provider.endModelUse();
    EXPECT_EQ(coordinator.modelUseCount(), 0);
    EXPECT_FALSE(coordinator.pendingMemoryUnload()) << "the last end runs the deferred unload";
    // The flag falls as soon as the last use ends, but the unload is a task. Several turns of the
    // event loop let it run, and would also expose a second unload.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(unloads, 1);

    // A surplus end must leave the count at zero, otherwise the next begin would not register as a
    // use.
    live.provider.endModelUse();
    EXPECT_EQ(coordinator.modelUseCount(), 0) << "never below zero";
}

TEST(ReprocessProviderLive, WaitingForTheLocalModelIsTheManagersWait) {
    {
        // A separate LiveProvider in each block gives a fresh engine, so the load counts do not
        // add up across the two situations.
        LiveProvider live;
        live.settings.setActiveLLMModel(u"org/a"_s);
        const MeetingSummaryLLMReadiness r = test::runTask(live.provider.ensureLocalModelReady(std::chrono::seconds(10)));
        EXPECT_TRUE(r.is(MeetingSummaryLLMReadiness::Case::ready)) << r.text().toStdString();
        EXPECT_EQ(live.engine->loadCount(), 1) << "the wait started the load of the selected model";
    }
    {
        LiveProvider live;
        // With no model selected the wait ends as unavailable, with a text for the user, and no
        // load is started.
        live.settings.setActiveLLMModel(QString());
        const MeetingSummaryLLMReadiness r = test::runTask(live.provider.ensureLocalModelReady(std::chrono::seconds(1)));
        EXPECT_TRUE(r.is(MeetingSummaryLLMReadiness::Case::unavailable));
        EXPECT_EQ(r.text(), u"No on-device language model is selected."_s);
        EXPECT_EQ(live.engine->loadCount(), 0);
    }
}

}  // namespace mb
