/*
 * Checks the on-device engine from the prompt it builds to the answer it hands back, and from the
 * model download to the load. The first tests pass the engine a loader that returns a scripted
 * handle, so prompts, token budgets, answer checks and overlapping loads are tested without a
 * model. Later ones use the runtime on a tiny snapshot with random weights, read from disk or
 * served by a fake hub. Generating needs a finished load; an unload or a newer load makes a load
 * still under way end as cancelled.
 */
#include "cleanup/BuildSystemPrompt.h"
#include "llm/LLMEngine.h"
#include "llm/LLMError.h"
#include "llm/ModelIntegrityError.h"
#include "llm/RuntimeModelHandle.h"
#include "platform/async/AsyncEvent.h"
#include "runtimes/llm/LlmSnapshotWriter.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"
#include "support/fakes/FakeHub.h"
#include "models/ModelLocations.h"
#include "models/ModelStorage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <deque>
#include <filesystem>

namespace mb {
namespace {

// Answers generations from a script, optionally holding each until released.
class ScriptedHandle : public LLMModelHandle {
public:
    std::deque<QString> answers;
    std::vector<LLMGeneration> seen;
    std::shared_ptr<AsyncEvent> gate;

    // The request is recorded before the gate and the answer taken after it, so a test can inspect
    // a generation that is still held. The parameter is taken by value because a coroutine keeps
    // its own copy across a suspension, while a reference could dangle. With the script used up,
    // the answer is an empty string.
    QCoro::Task<QString> perform(LLMGeneration generation) override {
        seen.push_back(generation);
        if (gate) co_await *gate;
        QString answer = answers.empty() ? QString() : answers.front();
        if (!answers.empty()) answers.pop_front();
        co_return answer;
    }
};

// Members are initialised in order and the engine's closures capture this, so handle, counter and
// setting come before the engine, and the fixture must stay where it was built. The constructor
// loads a model, which leaves each test ready to generate.
struct EngineFixture {
    std::shared_ptr<ScriptedHandle> handle = std::make_shared<ScriptedHandle>();
    int languageReads = 0;
    std::optional<QString> setting = QStringLiteral("en");  // the input-language setting
    LLMEngine engine{[this]() -> QCoro::Task<std::optional<QString>> {
                         ++languageReads;
                         co_return setting;
                     },
                     [this](QString, LLMLoadProgressCallback, CancellationToken)
                         -> QCoro::Task<std::shared_ptr<LLMModelHandle>> {
                         co_return std::shared_ptr<LLMModelHandle>(handle);  // a copy: the fixture keeps its own
                     }};
    EngineFixture() {
        engine.downloadBase = [] { return test::testHome() + QStringLiteral("/engine-base"); };
        test::runTask(engine.load(QStringLiteral("org/model"), {}, {}));
    }
    // output names a language to answer in and switches the fidelity check off; override replaces
    // the input-language setting for one call.
    QString process(const QString& text, const QString& custom = {}, std::optional<QString> output = std::nullopt,
                    std::optional<QString> override = std::nullopt) {
        return test::runTask(engine.process(text, LLMMode::cleanup, custom, output, {}, {}, {}, override));
    }
};

// Empty when f finishes without throwing. Exceptions of another type are not caught and fail the
// test, so a wrong error cannot pass as none.
template <class F> std::optional<LLMError> llmErrorOf(F&& f) {
    try {
        f();
    } catch (const LLMError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(LLMEngine, ProcessBuildsThePromptAndBudgetAndHoldsCleanUpsToTheSpokenWords) {
    {
        // No load is made, and the language closure fails the test if it runs: the missing model
        // must be noticed before the setting is read.
        LLMEngine empty([&]() -> QCoro::Task<std::optional<QString>> {
            ADD_FAILURE() << "the language is read only with a model";
            co_return std::nullopt;
        });
        EXPECT_EQ(llmErrorOf([&] { test::runTask(empty.process("x", LLMMode::cleanup, {}, {}, {}, {})); }),
                  LLMError::notLoaded());
    }
    // The doubled space shows that the text reaches the model as it was given. The same text gets
    // a budget of 106 tokens as a plain clean-up and 101 with an output language.
    const QString twenty = QStringLiteral("one two three four five six seven eight nine ten "
                                          "one two  three four five six seven eight nine ten");
    EngineFixture f;
    f.handle->answers = {twenty, QStringLiteral("Vingt mots.")};
    EXPECT_EQ(f.process(twenty), twenty);
    EXPECT_EQ(f.handle->seen[0].maxTokens, 106);
    EXPECT_EQ(f.handle->seen[0].userText, twenty);
    EXPECT_EQ(f.handle->seen[0].systemPrompt,
              buildSystemPrompt(LLMMode::cleanup, {}, std::nullopt, {}, {}, twenty, QStringLiteral("en")));
    EXPECT_EQ(f.process(twenty, {}, QStringLiteral("fr")), QStringLiteral("Vingt mots.")) << "no fidelity check";
    EXPECT_EQ(f.handle->seen[1].maxTokens, 101);

    // An override stands in for the setting; the setting is not even read.
    const int reads = f.languageReads;
    f.handle->answers = {QStringLiteral("Hallo.")};
    f.process(QStringLiteral("hallo"), {}, std::nullopt, QStringLiteral("de"));
    EXPECT_TRUE(f.handle->seen.back().systemPrompt.contains(QStringLiteral("ähm, äh")));
    EXPECT_EQ(f.languageReads, reads);

    // A thinking-only answer is empty; raw mode runs with an empty system message.
    f.handle->answers = {QStringLiteral("<think>hm</think>")};
    EXPECT_EQ(llmErrorOf([&] { f.process(QStringLiteral("hi")); }), LLMError::emptyResult());
    f.handle->answers = {QStringLiteral("hi")};
    test::runTask(f.engine.process("hi", LLMMode::raw, {}, {}, {}, {}));
    EXPECT_EQ(f.handle->seen.back().systemPrompt, QString());

    // The fidelity check: runs for a blank or Clean Up prompt, not for another format.
    const QString raw = QStringLiteral("um I will come on Monday. We need two chairs.");
    const QString changed = QStringLiteral("I will come on Monday. We need three chairs.");
    f.setting = std::nullopt;
    // One answer for each of the five calls below, in order; a call added between them would take
    // the next one's answer.
    f.handle->answers = {changed, changed, changed, QStringLiteral("We need three chairs."),
                         QStringLiteral("We need three chairs.")};
    // Of the two sentences, the first merely lost its "um" and is kept as cleaned. The second
    // turned "two" into "three", so its spoken form is put back: 1 of 2 kept as spoken. The error
    // carries this mixed text.
    EXPECT_EQ(llmErrorOf([&] { f.process(raw, QStringLiteral("   ")); }),
              LLMError::fidelityPartial(QStringLiteral("I will come on Monday. We need two chairs."), 1, 2));
    // A custom prompt that repeats the never-swap, never-add rule is still held to the spoken
    // words, unlike the e-mail prompt after it, whose changed answer is returned as it is.
    EXPECT_EQ(llmErrorOf([&] { f.process(raw, QStringLiteral("Tidy it. Never swap a word for a synonym, never add words.")); })
                  ->kind(),
              LLMError::Kind::fidelityPartial);
    EXPECT_EQ(f.process(raw, QStringLiteral("Write an e-mail.")), changed);
    // With one sentence, and that one changed, there is no cleaned sentence to keep, so the whole
    // answer is rejected and the reason names the swapped word.
    EXPECT_EQ(llmErrorOf([&] { f.process(QStringLiteral("We need two chairs.")); }),
              LLMError::fidelityRejected(QStringLiteral("replaced \"two\" with \"three\"")));
    EXPECT_EQ(f.process(QStringLiteral("We need two chairs."), {}, QStringLiteral("en")),
              QStringLiteral("We need three chairs."));

    // summarize tidies answers too: a bare pair of quotes counts as empty, and a leading "Here is
    // the corrected text:" is removed.
    f.handle->answers = {QStringLiteral("\"\"")};
    EXPECT_EQ(llmErrorOf([&] { test::runTask(f.engine.summarize("text", "sys", 300)); }), LLMError::emptyResult());
    f.handle->answers = {QStringLiteral("Here is the corrected text: Notes.")};
    EXPECT_EQ(test::runTask(f.engine.summarize("text", "sys", 300)), QStringLiteral("Notes."));
    EXPECT_EQ(f.handle->seen.back().systemPrompt, QStringLiteral("sys"));
    EXPECT_EQ(f.handle->seen.back().maxTokens, 300);
}

TEST(LLMEngine, AnUnloadDuringAGenerationLetsItFinish) {
    EngineFixture f;
    f.handle->gate = std::make_shared<AsyncEvent>();
    f.handle->answers = {QStringLiteral("Done.")};
    // The task starts at the call and stops at the gate with the handle already in use. The unload
    // therefore falls into a running generation, which finishes, while the next request finds no
    // model.
    auto running = f.engine.summarize("text", "sys", 100);
    test::runTask(f.engine.unload());
    f.handle->gate->set();
    EXPECT_EQ(test::runTask(running), QStringLiteral("Done."));
    EXPECT_EQ(llmErrorOf([&] { test::runTask(f.engine.summarize("text", "sys", 100)); }), LLMError::notLoaded());
}

// Loads whose container arrives when the test says so.
struct GatedLoads {
    // A gate holds the load of that model id until it is set; an id without one loads at once. A
    // failure entry is thrown after the gate, and calls counts the loads that got as far as the
    // loader.
    std::map<QString, std::shared_ptr<AsyncEvent>> gates;
    std::map<QString, QString> failures;
    int calls = 0;
    LLMEngine engine{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                     [this](QString id, LLMLoadProgressCallback, CancellationToken)
                         -> QCoro::Task<std::shared_ptr<LLMModelHandle>> {
                         ++calls;
                         if (gates.count(id)) co_await *gates[id];
                         if (failures.count(id)) throw std::runtime_error(failures[id].toStdString());
                         co_return std::make_shared<ScriptedHandle>();
                     }};
    GatedLoads() { engine.downloadBase = [] { return test::testHome() + QStringLiteral("/gated-base"); }; }
};

TEST(LLMEngine, OnlyTheNewestLoadInstallsItsModel) {
    {
        // The load of "a" starts first, but its container arrives after "b" has been installed. It
        // has been superseded, so it ends as cancelled and "b" stays.
        GatedLoads g;
        g.gates["a"] = std::make_shared<AsyncEvent>();
        auto a = g.engine.load("a", {}, {});
        auto b = g.engine.load("b", {}, {});
        test::runTask(b);
        g.gates["a"]->set();
        EXPECT_THROW(test::runTask(a), CancellationError);
        EXPECT_EQ(g.engine.modelId(), "b");
    }
    {
        GatedLoads g;
        g.gates["a"] = std::make_shared<AsyncEvent>();
        auto a = g.engine.load("a", {}, {});
        // An unload supersedes a load in progress just as a newer load does; otherwise the late
        // container would bring a model back after the unload.
        test::runTask(g.engine.unload());
        g.gates["a"]->set();
        EXPECT_THROW(test::runTask(a), CancellationError);
        EXPECT_FALSE(test::runTask(g.engine.isLoaded()));
    }
    {
        GatedLoads g;
        test::runTask(g.engine.load("a", {}, {}));
        // A loader error about an unsupported model type is translated into modelNotFound, while a
        // general one, like the next, passes through as it is.
        g.failures["b"] = "Unsupported Model type qwen9";
        EXPECT_EQ(llmErrorOf([&] { test::runTask(g.engine.load("b", {}, {})); }), LLMError::modelNotFound("b"));
        g.failures["c"] = "disk on fire";
        EXPECT_THROW(test::runTask(g.engine.load("c", {}, {})), std::runtime_error);
        EXPECT_EQ(g.engine.modelId(), "a") << "a failed load keeps the earlier model";
        for (const char* bad : {"", "org/../../etc"})
            EXPECT_EQ(llmErrorOf([&] { test::runTask(g.engine.load(bad, {}, {})); }), LLMError::modelNotFound(bad));
        // Three loader calls for "a", "b" and "c": the empty id and the one that climbs out of its
        // folder with ".." are refused before the loader is asked.
        EXPECT_EQ(g.calls, 3);
    }
}

TEST(LLMEngine, IntegrityCheckReadsTheHeadOfEveryModelFile) {
    const QString base = test::testHome() + QStringLiteral("/integrity");
    const QString folder = LLMEngine::modelFolder(base, "org/m");
    QDir().mkpath(folder + "/sub");
    QDir().mkpath(folder + "/.cache");
    // A safetensors file opens with its header length as eight little-endian bytes. A first byte
    // of 2 followed by "{}" is consistent, ten bytes in all.
    QByteArray good(8, 0);
    good[0] = 2;  // a header of 2 bytes
    good += "{}";
    ASSERT_TRUE(test::writeFile(folder + "/model.safetensors", good));
    ASSERT_TRUE(test::writeFile(folder + "/config.json", "{}"));
    ASSERT_TRUE(test::writeFile(folder + "/sub/tokenizer_config.json", "{}"));
    ASSERT_TRUE(test::writeFile(folder + "/README.md", "x"));
    // The second byte counts 256s, so a 1 there promises more than the file holds: it ends right
    // after the eight length bytes.
    QByteArray lying(8, 0);
    lying[1] = 1;  // claims 256 header bytes
    ASSERT_TRUE(test::writeFile(folder + "/.cache/model.safetensors", lying));
    EXPECT_NO_THROW(LLMEngine::checkModelFiles(folder, "org/m")) << "hidden files are not checked";
    EXPECT_NO_THROW(LLMEngine::checkModelFiles(base + "/none", "org/m"));

    // The same bytes in a visible subfolder are found, so the search goes down the tree. load runs
    // the check before its loader, which is why calls stays 0, and the message gives the file name
    // without its subfolder.
    ASSERT_TRUE(test::writeFile(folder + "/sub/model-2.safetensors", lying));
    GatedLoads g;
    g.engine.downloadBase = [base] { return base; };
    try {
        test::runTask(g.engine.load("org/m", {}, {}));
        ADD_FAILURE() << "loaded";
    } catch (const ModelIntegrityError& e) {
        EXPECT_EQ(e.errorDescription(),
                  "Model org/m has an unreadable file: model-2.safetensors. Re-download required.");
    }
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(ModelIntegrityError(ModelIntegrityError::Kind::datalessWeights, "model.safetensors", "o/m").errorDescription(),
              "Model o/m has an evicted (iCloud dataless) file: model.safetensors. Re-download required.");
}

TEST(LLMEngine, RunsOnTheRuntimeOverATinySnapshot) {
    llm::LlmSnapshotShape shape = llm::LlmSnapshotShape::tinyQwen35();
    shape.textFiles = true;
    const QString base = test::testHome() + QStringLiteral("/runtime-base");
    const QString folder = LLMEngine::modelFolder(base, "tiny/qwen");
    if (!QFile::exists(folder + "/config.json")) llm::writeLlmSnapshot(folder.toStdString(), shape);

    std::vector<double> fractions;
    LLMEngine engine([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("en"); },
                     [folder](QString, LLMLoadProgressCallback progress,
                              CancellationToken) -> QCoro::Task<std::shared_ptr<LLMModelHandle>> {
                         // The runtime reports a bare fraction, while the engine's progress type
                         // carries units as well, so 0.5 becomes 50 of 100 units.
                         std::function<void(double)> report = [progress](double f) {
                             progress({qint64(f * 100), 100, f});
                         };
                         co_return co_await RuntimeModelHandle::load(folder, std::move(report));
                     });
    engine.downloadBase = [base] { return base; };
    LLMLoadProgressCallback onProgress = [&](const LLMLoadProgress& p) { fractions.push_back(p.fractionCompleted); };
    test::runTask(engine.load("tiny/qwen", onProgress, {}));
    EXPECT_FALSE(fractions.empty());
    ASSERT_TRUE(test::runTask(engine.isLoaded()));

    // Random weights say anything; what matters is that a generation runs and ends.
    try {
        test::runTask(engine.summarize("hello", "sys", 8));
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::emptyResult);
    }
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(test::runTask(engine.summarize("hello", "sys", 8, cancelled)), CancellationError);

    test::runTask(engine.unload());
    EXPECT_EQ(llmErrorOf([&] { test::runTask(engine.summarize("hello", "sys", 8)); }), LLMError::notLoaded());
}

// The files of a tiny snapshot written once, keyed by their paths in the repository; its
// weights in that many shards (one: a single model.safetensors).
QMap<QString, test::FakeHub::RepoFile> tinySnapshotFiles(int shards = 1) {
    llm::LlmSnapshotShape shape = llm::LlmSnapshotShape::tinyQwen35();
    shape.textFiles = true;
    shape.shards = shards;
    // Each shard count has its own folder, so the files of a single-file snapshot and a two-shard
    // one do not mix.
    const QString source = test::testHome() + QStringLiteral("/hub-source-%1").arg(shards);
    if (!QFile::exists(source + "/config.json")) llm::writeLlmSnapshot(source.toStdString(), shape);
    QMap<QString, test::FakeHub::RepoFile> files;
    for (const QString& name : QDir(source).entryList(QDir::Files)) files.insert(name, {test::readFile(source + "/" + name)});
    return files;
}

// Given no loader, the engine uses its built-in one, which downloads what is missing and then
// loads the snapshot.
std::unique_ptr<LLMEngine> onDeviceEngine() {
    return std::make_unique<LLMEngine>([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("en"); });
}

TEST(LLMEngine, DownloadsAMissingSnapshotFromTheHubThenLoadsItOffline) {
    const QString repo = QStringLiteral("tiny/hubbed");
    const QString folder = LLMEngine::modelFolder(ModelStorage::hubDownloadBase(), repo);
    // A copy left from an earlier run would count as complete and hide the download.
    QDir(folder).removeRecursively();
    {
        test::FakeHub hub;
        hub.becomeEndpoint();
        hub.addRepository(repo, "main", tinySnapshotFiles());
        std::unique_ptr<LLMEngine> engine = onDeviceEngine();
        std::vector<LLMLoadProgress> reports;
        LLMLoadProgressCallback onProgress = [&](const LLMLoadProgress& p) { reports.push_back(p); };
        test::runTask(engine->load(repo, onProgress, {}));
        EXPECT_TRUE(test::runTask(engine->isLoaded()));
        EXPECT_EQ(engine->modelId(), repo);
        EXPECT_TRUE(QFile::exists(folder + "/config.json"));
        EXPECT_GT(hub.count(test::FakeHub::fileTarget(repo, "main", "config.json")), 0) << "fetched at revision main";
        ASSERT_FALSE(reports.empty());
        // Progress in percent has a total of 100, so a larger total shows that byte counts were
        // passed on.
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const LLMLoadProgress& p) { return p.totalUnits > 100; }))
            << "the download reports its bytes";
    }
    // The hub is gone and the endpoint leads nowhere: a complete folder loads all the same.
    const QByteArray endpoint = qgetenv("HF_ENDPOINT");
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    std::unique_ptr<LLMEngine> offline = onDeviceEngine();
    std::vector<LLMLoadProgress> readReports;
    LLMLoadProgressCallback onRead = [&](const LLMLoadProgress& p) { readReports.push_back(p); };
    test::runTask(offline->load(repo, onRead, {}));
    EXPECT_TRUE(test::runTask(offline->isLoaded()));
    // The message may call front() on the list, since GoogleTest evaluates the streamed parts only
    // when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(readReports.empty()) << "a model read off the disk reported a download of "
                                     << readReports.front().completedUnits << " of " << readReports.front().totalUnits
                                     << " bytes";
    qputenv("HF_ENDPOINT", endpoint);

    // A snapshot without a chat template loads, and its first use says what is missing.
    const QString bare = QStringLiteral("tiny/no-template");
    const QString bareFolder = LLMEngine::modelFolder(ModelStorage::hubDownloadBase(), bare);
    QDir().mkpath(bareFolder);
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (name != "chat_template.jinja") QFile::copy(folder + "/" + name, bareFolder + "/" + name);
    test::runTask(offline->load(bare, {}, {}));
    try {
        test::runTask(offline->summarize("hello", "sys", 4));
        ADD_FAILURE() << "a model without a chat template generated";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("no chat template")) << e.what();
    }
}

// A download cut off after the first of two shards: the folder has its configuration, its
// tokenizer, its index and one weight file. The engine holds it to the model manager's rule,
// fetches what is missing (and only that) and loads; the manager calls it incomplete until then.
TEST(LLMEngine, ASnapshotMissingAShardIsCompletedBeforeTheLoad) {
    const QMap<QString, test::FakeHub::RepoFile> served = tinySnapshotFiles(2);
    const QString first = QStringLiteral("model-00001-of-00002.safetensors");
    const QString second = QStringLiteral("model-00002-of-00002.safetensors");
    // Guards the two names: were the shards called otherwise, the loop below would write both of
    // them and nothing would be missing.
    ASSERT_TRUE(served.contains(first) && served.contains(second));

    const QString repo = QStringLiteral("tiny/interrupted");
    const QString folder = LLMEngine::modelFolder(ModelStorage::hubDownloadBase(), repo);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (auto file = served.begin(); file != served.end(); ++file)
        if (file.key() != second) ASSERT_TRUE(test::writeFile(folder + "/" + file.key(), file.value().content));
    EXPECT_FALSE(ModelLocations::isLLMSnapshotComplete(folder));

    test::FakeHub hub;
    hub.becomeEndpoint();
    // The hub offers the first shard as well, so a count of zero for it shows that the engine left
    // the file on disk alone.
    hub.addRepository(repo, "main", served);
    std::unique_ptr<LLMEngine> engine = onDeviceEngine();
    test::runTask(engine->load(repo, {}, {}));
    EXPECT_TRUE(test::runTask(engine->isLoaded()));
    EXPECT_GT(hub.count(test::FakeHub::fileTarget(repo, "main", second)), 0) << "the missing shard was fetched";
    EXPECT_EQ(hub.count(test::FakeHub::fileTarget(repo, "main", first)), 0) << "the shard on disk was kept";
    EXPECT_TRUE(ModelLocations::isLLMSnapshotComplete(folder));
}

// The description of a partial result is general, while the counts appear in its notice; a missing
// model is named by its id.
TEST(LLMError, DescriptionsNameTheCase) {
    EXPECT_EQ(LLMError::modelNotFound("org/m").errorDescription(), "LLM model not found: org/m");
    EXPECT_EQ(LLMError::fidelityPartial("t", 1, 2).errorDescription(), "Clean Up changed the wording in some sentences");
    EXPECT_EQ(LLMError::cancelled().errorDescription(), "LLM processing cancelled");
    EXPECT_EQ(LLMError::fidelityPartial("t", 2, 5).fidelityNotice(),
              "Clean Up changed the wording — 2 of 5 sentences kept as spoken");
}

}  // namespace
}  // namespace mb
