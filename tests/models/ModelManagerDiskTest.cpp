// The disk side of the model manager over temporary folders: which models count as
// downloaded or incomplete, removal (failures injected through the file operations),
// retired models, and the disk-usage text.
#include "ModelManagerTestSupport.h"

#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "support/TestSupport.h"
#include "support/fakes/RunTask.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <sys/stat.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// These ids must match the catalogue letter for letter, because an id outside it is deleted by the
// rules for language models.
const QString qwen = u"mlx-community/Qwen3.5-2B-4bit"_s;
const QString small = u"openai_whisper-small"_s;
const QString turbo = u"openai_whisper-large-v3_turbo"_s;
const QString parakeet = u"parakeet-tdt-0.6b-v3"_s;

// Looked up when called, so no global in this file depends on the catalogue being initialised
// first.
QString diarization() { return ModelInfo::diarizationModel().id; }

// Writes the four files of a complete language model, leaving out the ones named. Even the weights
// hold only "{}", so these cases rest on which files are present, not on valid weights.
void writeSnapshot(const QString& folder, const QStringList& without = {}) {
    for (const QString& name : {u"config.json"_s, u"tokenizer.json"_s, u"tokenizer_config.json"_s, u"model.safetensors"_s})
        if (!without.contains(name)) writeModelFile(folder + u'/' + name, "{}");
}

// The target is stored as given. A relative one is resolved from the link's own folder:
// "../../blobs/b1" inside "snapshots/r1" leads to "blobs/b1" of the repository.
void link(const QString& target, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

// Measures the entry itself and not what a link points to; -1 when there is no such entry.
qint64 lstatSize(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// Gives each case its own folders, file operations and a counter of disk-usage runs. makeManager
// copies the file operations into the manager, so a case that injects a failure must replace them
// before it builds the manager; a later change does not reach a manager that already exists.
class ModelManagerDisk : public ::testing::Test {
public:
    ModelManagerDisk() : l(temporaryLocations(root.path())) {}
    // A disk-usage run still on the shared pool counts into this fixture: it ends first.
    ~ModelManagerDisk() override { QThreadPool::globalInstance()->waitForDone(); }

    // The probe's answer is fixed for the manager's whole life, whatever is deleted later.
    std::unique_ptr<ModelManager> makeManager(bool diarizationPresent = false) {
        ModelManager::Setup setup;
        setup.locations = l;
        setup.downloader = std::make_shared<ScriptedDownloader>();
        setup.diarizationProbe = [diarizationPresent] { return diarizationPresent; };
        setup.files = files;
        // Measures nothing and only counts the run. Building a manager already starts one run, so
        // cases wait for a count of 1 before they look for the effect of a deletion.
        setup.computeDiskUsage = [this](const QSet<QString>&) {
            ++usageRuns;
            return QStringLiteral("measured");
        };
        return std::make_unique<ModelManager>(std::move(setup));
    }

    QString base(const QString& id) const { return l.modelsBase + u"/models/"_s + id; }
    // For the Qwen id this gives "models--mlx-community--Qwen3.5-2B-4bit/snapshots/0123abcd" below
    // the hub cache.
    QString hubRevision(const QString& repo, const QString& rev = u"0123abcd"_s) const {
        return l.hfCacheDir + u'/' + ModelLocations::hubFolderName(repo) + u"/snapshots/"_s + rev;
    }
    QString whisperBase(const QString& variant) const { return ModelManager::whisperVariantFolder(l.modelsBase, variant); }
    QString whisperFile(const QString& variant) const {
        return variant == small ? u"ggml-small.bin"_s : u"ggml-large-v3-turbo.bin"_s;
    }

    // Must stay declared before the locations: members are initialised in this order, and the
    // constructor builds the locations from this folder's path.
    QTemporaryDir root;
    ModelLocations l;
    ModelFileManager files = ModelFileManager::standard();
    // Raised on a pool thread while the test thread reads it, so it has to be atomic.
    std::atomic<int> usageRuns{0};
};

}  // namespace

// Each row sets up one place where a copy can lie and names the full sets expected from a new
// manager. A model in neither set counts as absent, which differs from incomplete: there,
// something was found but not enough.
TEST_F(ModelManagerDisk, EachCopyLocationDecidesDownloadedOrIncomplete) {
    struct Case {
        const char* name;
        std::function<void(ModelManagerDisk&)> arrange;
        QSet<QString> downloaded, incomplete;
        bool diarizationPresent = false;
    };
    // Returns a step that writes a snapshot without the single weights file, the given index, and
    // the first of two shards. The second shard is missing unless the row adds it.
    const auto index = [](const QByteArray& json) {
        return [json](ModelManagerDisk& t) {
            const QString rev = t.hubRevision(qwen);
            writeSnapshot(rev, {u"model.safetensors"_s});
            writeModelFile(rev + u"/model.safetensors.index.json"_s, json);
            writeModelFile(rev + u"/model-00001-of-00002.safetensors"_s);
        };
    };
    const std::vector<Case> cases{
        {"a hub revision with config, tokenizers and weights", [](ModelManagerDisk& t) { writeSnapshot(t.hubRevision(qwen)); },
         {qwen}, {}},
        {"a hub revision without tokenizer.json",
         [](ModelManagerDisk& t) { writeSnapshot(t.hubRevision(qwen), {u"tokenizer.json"_s}); }, {}, {qwen}},
        {"an index whose two shards are there",
         [index](ModelManagerDisk& t) {
             // Runs the step at once and then adds the second shard, so each file named in the
             // weight map exists.
             index(R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})")(t);
             writeModelFile(t.hubRevision(qwen) + u"/model-00002-of-00002.safetensors"_s);
         },
         {qwen}, {}},
        {"an index with one of two shards missing",
         index(R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})"), {}, {qwen}},
        {"an index with an empty weight map", index(R"({"weight_map":{}})"), {}, {qwen}},
        {"an index that is no JSON", index("not json"), {}, {qwen}},
        {"an index naming a file outside the snapshot", index(R"({"weight_map":{"a":"../../outside.safetensors"}})"), {},
         {qwen}},
        {"the single weights file beside an index",
         [](ModelManagerDisk& t) {
             // The single weights file is there, but the index beside it decides: it names
             // "shard.safetensors", which is missing, so the model is incomplete.
             writeSnapshot(t.hubRevision(qwen));
             writeModelFile(t.hubRevision(qwen) + u"/model.safetensors.index.json"_s, R"({"weight_map":{"a":"shard.safetensors"}})");
         },
         {}, {qwen}},
        {"a copy only in Documents counts nowhere",
         [](ModelManagerDisk& t) { writeSnapshot(t.l.documentsRoot + u"/huggingface/models/"_s + qwen); }, {}, {}},
        {"a complete copy in the caches folder", [](ModelManagerDisk& t) { writeSnapshot(t.l.cachesRoot + u"/models/"_s + qwen); },
         {qwen}, {}},
        {"a complete Whisper variant in the storage base",
         [](ModelManagerDisk& t) { writeModelFile(t.whisperBase(small) + u"/ggml-small.bin"_s); }, {small}, {}},
        {"an empty Whisper variant folder is incomplete", [](ModelManagerDisk& t) { QDir().mkpath(t.whisperBase(small)); }, {},
         {small}},
        {"a link in place of the Whisper file is incomplete",
         [](ModelManagerDisk& t) {
             // The link leads to an existing file and still does not count in the storage base. In
             // a hub revision, as the next row shows, a link is the normal form and does count.
             writeModelFile(t.root.path() + u"/elsewhere.bin"_s);
             link(t.root.path() + u"/elsewhere.bin"_s, t.whisperBase(small) + u"/ggml-small.bin"_s);
         },
         {}, {small}},
        {"the Whisper file in a hub revision",
         [](ModelManagerDisk& t) {
             // The hub cache keeps the content under "blobs", and a revision holds only links to
             // it.
             const QString repo = t.l.whisperHubFolder();
             writeModelFile(repo + u"/blobs/b1"_s);
             link(u"../../blobs/b1"_s, repo + u"/snapshots/r1/ggml-small.bin"_s);
         },
         {small}, {}},
        {"a legacy cache entry whose name holds the variant",
         [](ModelManagerDisk& t) { QDir().mkpath(t.l.whisperLegacyCache() + u'/' + small + u"-2024"_s); }, {small}, {}},
        {"Parakeet with its model file",
         [](ModelManagerDisk& t) {
             writeModelFile(t.l.toolkitModelsFolder + u"/parakeet-tdt-0.6b-v3/"_s + CpuParakeetToolkit::fileName());
         },
         {parakeet}, {}},
        {"a Parakeet folder without its model file is incomplete",
         [](ModelManagerDisk& t) { QDir().mkpath(t.l.toolkitModelsFolder + u"/parakeet-tdt-0.6b-v3-coreml"_s); }, {}, {parakeet}},
        {"a Parakeet copy only in the toolkit cache",
         [](ModelManagerDisk& t) { writeModelFile(t.l.toolkitDotCacheFolder() + u'/' + parakeet + u'/' + CpuParakeetToolkit::fileName()); },
         {parakeet}, {}},
        {"the diarization model as its probe sees it", [](ModelManagerDisk&) {}, {diarization()}, {}, true},
        {"retired models are never listed",
         [](ModelManagerDisk& t) {
             // Both copies have their files in place, so it is their retired ids that keep them
             // out of both sets.
             writeSnapshot(t.base(u"mlx-community/Qwen3-4B-4bit"_s));
             writeModelFile(ModelManager::whisperVariantFolder(t.l.modelsBase, u"openai_whisper-base"_s) + u"/ggml-base.bin"_s);
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir fresh;
        // After the swap the local object holds the previous row's folder and deletes it when the
        // iteration ends, so no row sees files of an earlier one.
        root.swap(fresh);
        // The locations hold paths below the old root and must be built again after the swap.
        l = temporaryLocations(root.path());
        c.arrange(*this);
        const auto m = makeManager(c.diarizationPresent);
        // Whole sets are compared, so a row also fails when another model turns up by mistake.
        EXPECT_EQ(m->downloadedModels(), c.downloaded);
        EXPECT_EQ(m->incompleteModels(), c.incomplete);
    }
}

TEST_F(ModelManagerDisk, DeletingAWhisperModelInTheHubCacheRemovesOnlyItsLinks) {
    const QString repo = l.whisperHubFolder();
    writeModelFile(repo + u"/blobs/small"_s, QByteArray(100, 's'));
    writeModelFile(repo + u"/blobs/turbo"_s, QByteArray(100, 't'));
    // Two revisions link to the same blob, so the deletion has to go through each revision and not
    // stop at the first match.
    for (const QString& rev : {u"r1"_s, u"r2"_s}) link(u"../../blobs/small"_s, repo + u"/snapshots/"_s + rev + u"/ggml-small.bin"_s);
    link(u"../../blobs/turbo"_s, repo + u"/snapshots/r1/ggml-large-v3-turbo.bin"_s);
    writeModelFile(whisperBase(small) + u"/ggml-small.bin"_s);
    auto m = makeManager();
    ASSERT_TRUE(m->downloadedModels().contains(small));
    // Recorded before the deletion to show that an earlier download failure outlives it.
    m->recordFailure(small, ModelDownloadFailure::failed());
    // Waits for the run started by the constructor, so the second run expected at the end belongs
    // to the deletion.
    ASSERT_TRUE(waitUntil([&] { return usageRuns == 1; }));

    m->deleteModel(small);

    EXPECT_FALSE(ModelFileManager::itemExists(repo + u"/snapshots/r1/ggml-small.bin"_s));
    EXPECT_FALSE(ModelFileManager::itemExists(repo + u"/snapshots/r2/ggml-small.bin"_s));
    EXPECT_FALSE(ModelFileManager::itemExists(whisperBase(small)));
    // Only the links go; the blob stays, and so does the revision folder that is now empty.
    EXPECT_TRUE(ModelFileManager::isRegularFile(repo + u"/blobs/small"_s));
    EXPECT_TRUE(ModelFileManager::isDirectory(repo + u"/snapshots/r2"_s));
    EXPECT_TRUE(ModelFileManager::itemExists(repo + u"/snapshots/r1/ggml-large-v3-turbo.bin"_s));
    EXPECT_FALSE(m->downloadedModels().contains(small));
    // The other model shares the repository and revision r1, so removing whole folders there would
    // have lost it.
    EXPECT_TRUE(m->downloadedModels().contains(turbo));
    EXPECT_FALSE(m->downloadProgress().contains(small));
    EXPECT_EQ(m->downloadFailures().value(small), ModelDownloadFailure::failed());  // not the deletion's business
    EXPECT_TRUE(waitUntil([&] { return usageRuns == 2; }));
}

TEST_F(ModelManagerDisk, AnUnlistableLegacyCacheIsLoggedAndTheDeletionStillSucceeds) {
    writeModelFile(whisperBase(small) + u"/ggml-small.bin"_s);
    QDir().mkpath(l.whisperLegacyCache() + u'/' + small);
    const QString legacy = l.whisperLegacyCache();
    // The capture copies the real function before the assignment replaces it, so the wrapper does
    // not call itself. An empty optional means success and a text is the error, and only the
    // legacy folder fails.
    files.listDirectory = [legacy, real = files.listDirectory](const QString& path, QStringList& names) -> std::optional<QString> {
        if (path == legacy) return u"Permission denied"_s;
        return real(path, names);
    };
    auto m = makeManager();
    LogCapture logs;
    m->deleteModel(small);
    int lines = 0;
    for (const LogEntry& e : logs.entries(u"model"_s)) lines += e.message.contains(u"Whisper legacy cache"_s) ? 1 : 0;
    // Exactly one line: the failure is neither swallowed nor logged again for each step.
    EXPECT_EQ(lines, 1);
    EXPECT_FALSE(m->downloadedModels().contains(small));
    EXPECT_FALSE(m->incompleteModels().contains(small));
    // No failure text is left for the model, since an unreadable legacy cache does not make the
    // deletion fail.
    EXPECT_FALSE(m->downloadProgress().contains(small));
    // The legacy entry itself is left in place, because a folder that cannot be listed is passed
    // over.
    EXPECT_TRUE(ModelFileManager::isDirectory(legacy + u'/' + small));
}

TEST_F(ModelManagerDisk, AFailedRemovalStopsTheDeletionAndSaysSo) {
    // The four places where a language model may have a copy: storage base, Documents, caches
    // folder and hub cache.
    const QStringList four{base(qwen), l.documentsRoot + u"/huggingface/models/"_s + qwen, l.cachesRoot + u"/models/"_s + qwen,
                           l.hfCacheDir + u"/models--mlx-community--Qwen3.5-2B-4bit"_s};
    for (const QString& f : four) writeSnapshot(f);
    // Fails only for the storage base and passes other paths on to the real removal, so a deletion
    // that carried on would show by the loss of the other copies.
    files.removeItem = [first = four[0], real = files.removeItem](const QString& path) -> std::optional<QString> {
        if (path == first) return u"Device or resource busy"_s;
        return real(path);
    };
    auto m = makeManager();
    ASSERT_TRUE(m->downloadedModels().contains(qwen));
    ASSERT_TRUE(waitUntil([&] { return usageRuns == 1; }));
    LogCapture logs;

    m->deleteModel(qwen);

    // A failed deletion reports through the progress text, not as a download failure.
    EXPECT_EQ(m->downloadProgress().value(qwen), u"Delete failed. Please try again."_s);
    EXPECT_TRUE(m->downloadedModels().contains(qwen));
    // All four are still there, so the storage base is tried first and its failure stops the rest.
    for (const QString& f : four) EXPECT_TRUE(ModelFileManager::isDirectory(f)) << f.toStdString();
    EXPECT_TRUE(logs.contains(u"Failed to delete model "_s + qwen));
    // Gives a refresh started by mistake the chance to arrive. The count stays at 1, since a
    // failed deletion does not measure the disk again.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(usageRuns.load(), 1);
}

TEST_F(ModelManagerDisk, AnIdOutsideTheCatalogueIsRemovedAsALanguageModel) {
    // A Whisper id by its name, but not in the catalogue, so the deletion does not treat it as a
    // Whisper model.
    const QString retiredWhisper = u"openai_whisper-base"_s;
    const QString custom = u"someone/custom-model"_s;
    // Puts both ids in each of the four language-model places, including an empty hub folder.
    for (const QString& id : {custom, retiredWhisper}) {
        writeSnapshot(base(id));
        writeSnapshot(l.documentsRoot + u"/huggingface/models/"_s + id);
        writeSnapshot(l.cachesRoot + u"/models/"_s + id);
        QDir().mkpath(l.hfCacheDir + u'/' + ModelLocations::hubFolderName(id));
    }
    const QString variantCopy = ModelManager::whisperVariantFolder(l.modelsBase, retiredWhisper);
    writeModelFile(variantCopy + u"/ggml-base.bin"_s);
    auto m = makeManager();
    m->deleteModel(custom);
    m->deleteModel(retiredWhisper);
    for (const QString& id : {custom, retiredWhisper}) {
        EXPECT_FALSE(ModelFileManager::itemExists(base(id)));
        EXPECT_FALSE(ModelFileManager::itemExists(l.documentsRoot + u"/huggingface/models/"_s + id));
        EXPECT_FALSE(ModelFileManager::itemExists(l.cachesRoot + u"/models/"_s + id));
        EXPECT_FALSE(ModelFileManager::itemExists(l.hfCacheDir + u'/' + ModelLocations::hubFolderName(id)));
    }
    // The copy in the Whisper variant folder survives deleteModel, as only the language-model
    // places were searched for this id.
    EXPECT_TRUE(ModelFileManager::isRegularFile(variantCopy + u"/ggml-base.bin"_s));
}

TEST_F(ModelManagerDisk, RemovalNeverFollowsALinkOutOfAModelFolder) {
    const QString outside = root.path() + u"/outside"_s;
    writeModelFile(outside + u"/keep.bin"_s, "precious");
    writeSnapshot(base(qwen));
    // A link inside a model folder: removing the folder must take the link and leave its target
    // alone.
    link(outside, base(qwen) + u"/linked"_s);
    link(outside, l.toolkitModelsFolder + u"/parakeet-tdt-0.6b-v3"_s);  // a whole location that is a link
    auto m = makeManager();
    m->deleteModel(qwen);
    m->deleteModel(parakeet);
    // Both the folder with the inner link and the location that was itself a link are gone, while
    // the file behind them is still there.
    EXPECT_FALSE(ModelFileManager::itemExists(base(qwen)));
    EXPECT_FALSE(ModelFileManager::itemExists(l.toolkitModelsFolder + u"/parakeet-tdt-0.6b-v3"_s));
    EXPECT_TRUE(ModelFileManager::isRegularFile(outside + u"/keep.bin"_s));
    // The location is empty again, and the folder's own entry does not count into its size.
    EXPECT_EQ(ModelLocations::folderSize(l.toolkitModelsFolder), 0u);
}

TEST_F(ModelManagerDisk, TheDiarizationModelAndItsRetiredFolder) {
    const QString retired = l.retiredDiarizerFolder();
    writeModelFile(retired + u"/model.bin"_s);
    auto m = makeManager(true);
    ASSERT_TRUE(waitUntil([&] { return usageRuns == 1; }));
    m->deleteModel(diarization());
    EXPECT_FALSE(ModelFileManager::itemExists(retired));
    // The probe goes on answering true, so the id leaves the set through the deletion itself and
    // not through a new probe.
    EXPECT_FALSE(m->downloadedModels().contains(diarization()));
    EXPECT_TRUE(waitUntil([&] { return usageRuns == 3; }));  // the folder removal and the deletion

    m->deleteDiarizationModelFolder();  // nothing there: nothing happens
    writeModelFile(retired + u"/model.bin"_s);
    // Set after the first manager was built, so only the manager built next gets the failing
    // removal.
    files.removeItem = [](const QString&) -> std::optional<QString> { return u"Read-only file system"_s; };
    auto failing = makeManager(false);
    // Three runs so far and one for the new manager. The call on the missing folder above added
    // none.
    ASSERT_TRUE(waitUntil([&] { return usageRuns == 4; }));
    LogCapture logs;
    // The direct call hands the error to its caller and, as the next check shows, logs nothing.
    // deleteModel catches the same error and turns it into the progress text.
    EXPECT_THROW(failing->deleteDiarizationModelFolder(), ModelFileError);
    EXPECT_TRUE(logs.entries(u"model"_s).isEmpty());
    failing->deleteModel(diarization());
    EXPECT_EQ(failing->downloadProgress().value(diarization()), u"Delete failed. Please try again."_s);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Neither failed removal started a new measurement.
    EXPECT_EQ(usageRuns.load(), 4);
}

TEST_F(ModelManagerDisk, RetiredModelsAreFoundWhereTheyLieAndRemoved) {
    const QString legacyOnly = u"openai_whisper-tiny"_s;
    const QString inBase = u"openai_whisper-base"_s;
    const QString retiredLLM = u"mlx-community/Qwen3-4B-4bit"_s;
    // This retired model exists only as a legacy cache entry, a place the search below does not
    // count.
    QDir().mkpath(l.whisperLegacyCache() + u'/' + legacyOnly);
    writeModelFile(ModelManager::whisperVariantFolder(l.modelsBase, inBase) + u"/ggml-base.bin"_s);
    QDir().mkpath(l.hfCacheDir + u'/' + ModelLocations::hubFolderName(retiredLLM));  // an empty hub folder
    auto m = makeManager();
    ASSERT_TRUE(waitUntil([&] { return usageRuns == 1; }));

    // The order of the result is not fixed, so it is sorted before comparing.
    QStringList found = m->findDeprecatedModels();
    found.sort();
    // The retired language model is found by its empty hub folder alone; the Whisper one by its
    // folder in the storage base.
    EXPECT_EQ(found, (QStringList{retiredLLM, inBase}));

    // An empty list removes nothing but still starts a measurement, so the count goes from 1 to 2.
    m->deleteDeprecatedModels({});
    EXPECT_TRUE(waitUntil([&] { return usageRuns == 2; }));
    m->deleteDeprecatedModels(found);
    EXPECT_TRUE(waitUntil([&] { return usageRuns == 3; }));
    EXPECT_TRUE(m->findDeprecatedModels().isEmpty());
    // The Whisper removal takes the legacy cache's entries too.
    EXPECT_TRUE(ModelFileManager::isDirectory(l.whisperLegacyCache() + u'/' + legacyOnly));
}

TEST_F(ModelManagerDisk, UsageMeasuresEachPathOnceAndNeverThroughALink) {
    // Both Whisper models only in the hub cache: its repository folder is measured once.
    const QString repo = l.whisperHubFolder();
    writeModelFile(repo + u"/blobs/small"_s, QByteArray(3000, 's'));
    writeModelFile(repo + u"/blobs/turbo"_s, QByteArray(5000, 't'));
    link(u"../../blobs/small"_s, repo + u"/snapshots/r1/ggml-small.bin"_s);
    link(u"../../blobs/turbo"_s, repo + u"/snapshots/r1/ggml-large-v3-turbo.bin"_s);
    const quint64 hub = ModelLocations::folderSize(repo);
    const ModelFileManager standard = ModelFileManager::standard();
    // Both models lead to the same repository folder. Adding it once for each model would show
    // twice this size.
    EXPECT_EQ(l.computeDiskUsage({small, turbo}, standard), formattedByteCount(qint64(hub)));

    // The empty set still measures the retired diarizer folder; nothing there is zero.
    EXPECT_EQ(l.computeDiskUsage({}, standard), formattedByteCount(0));
    writeModelFile(l.retiredDiarizerFolder() + u"/model.bin"_s, QByteArray(2000, 'd'));
    EXPECT_EQ(l.computeDiskUsage({}, standard), formattedByteCount(qint64(ModelLocations::folderSize(l.retiredDiarizerFolder()))));
    // Removed again because this folder is part of each measurement and would add to the Parakeet
    // size below.
    QDir(l.retiredDiarizerFolder()).removeRecursively();

    // The toolkit's "-coreml" folder is the fixed candidate and the matching entry: one path.
    const QString coreml = l.toolkitModelsFolder + u"/parakeet-tdt-0.6b-v3-coreml"_s;
    writeModelFile(coreml + u'/' + CpuParakeetToolkit::fileName(), QByteArray(7000, 'p'));
    // Two rules find this folder, the fixed candidate and the name match, but it may be listed
    // only once or its 7000 bytes would count twice.
    EXPECT_EQ(l.speechPackageModelLocations(parakeet, standard), QStringList{coreml});
    EXPECT_EQ(l.computeDiskUsage({parakeet}, standard), formattedByteCount(qint64(ModelLocations::folderSize(coreml))));

    // A folder's size: every item below it at every depth, hidden ones and the folders' own
    // entries included; a link counts as the link.
    const QString tree = root.path() + u"/tree"_s;
    writeModelFile(tree + u"/a.bin"_s, QByteArray(10, 'a'));
    writeModelFile(tree + u"/.hidden"_s, QByteArray(5, 'h'));
    writeModelFile(tree + u"/sub/deeper/b.bin"_s, QByteArray(20, 'b'));
    // One MiB outside the tree, large enough that following the link would clearly change the sum.
    writeModelFile(root.path() + u"/big.bin"_s, QByteArray(1 << 20, 'x'));
    link(root.path() + u"/big.bin"_s, tree + u"/sub/big-link"_s);
    // The files give 10 + 5 + 20 = 35 bytes, and the two subfolders and the link add their own
    // entry sizes. The link's size is the length of its target path, not the 1 MiB behind it. The
    // top folder's own entry is left out.
    const qint64 expected = 10 + 5 + 20 + lstatSize(tree + u"/sub"_s) + lstatSize(tree + u"/sub/deeper"_s) +
                            lstatSize(tree + u"/sub/big-link"_s);
    EXPECT_EQ(ModelLocations::folderSize(tree), quint64(expected));
    EXPECT_EQ(ModelLocations::folderSize(root.path() + u"/missing"_s), 0u);
    link(tree, root.path() + u"/tree-link"_s);
    // A link to a folder measures as zero, the same as a missing folder, because the starting path
    // is not followed either.
    EXPECT_EQ(ModelLocations::folderSize(root.path() + u"/tree-link"_s), 0u);
}

// Holds three measurements open at once and lets them end in a chosen order, to show that the
// result shown is that of the last run to end, not of the last one started.
TEST(ModelManagerUsage, CalculatingShowsOnlyUntilTheFirstResultAndTheLastToEndWins) {
    // One gate for each run. Released numbers stay in the set, so a release that comes before the
    // run waits is not lost, and releasing twice does no harm.
    struct Gates {
        std::mutex mutex;
        std::condition_variable cv;
        std::set<int> open;
        std::atomic<int> calls{0};
        void release(int n) {
            {
                std::lock_guard lock(mutex);
                open.insert(n);
            }
            // All runs wait on one condition variable for different numbers; waking only one might
            // wake a run whose gate is still shut.
            cv.notify_all();
        }
    };
    auto gates = std::make_shared<Gates>();
    // The three runs wait side by side on the shared pool, which has a thread per core: on a
    // two-core machine the third would never start. Whatever happens, every gate opens at the
    // end, so no run is left blocking the pool when the case ends.
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    // Four threads at least: room for the three blocked runs and one to spare.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(poolThreads, 4));
    // Releases the gates first, as waiting for the pool would otherwise block for ever, then
    // restores the thread count for later tests in the same process.
    const auto openAll = qScopeGuard([gates, poolThreads] {
        for (int n = 1; n <= 3; ++n) gates->release(n);
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(poolThreads);
    });
    QTemporaryDir root;
    ModelManager::Setup setup;
    setup.locations = temporaryLocations(root.path());
    setup.downloader = std::make_shared<ScriptedDownloader>();
    setup.diarizationProbe = [] { return false; };
    setup.computeDiskUsage = [gates](const QSet<QString>&) {
        // The number is taken when a run begins on its thread, not when it is asked for, so "run
        // 2" need not be the second request. The case depends only on the order of release.
        const int n = ++gates->calls;
        std::unique_lock lock(gates->mutex);
        gates->cv.wait(lock, [&] { return gates->open.count(n) > 0; });
        return QStringLiteral("run %1").arg(n);
    };
    ModelManager m(std::move(setup));
    QStringList shown;
    QObject::connect(&m, &ModelManager::cachedDiskUsageChanged, &m, [&] { shown << m.cachedDiskUsage(); });
    EXPECT_EQ(m.cachedDiskUsage(), u"Calculating..."_s);
    // The constructor has started one run, and these two calls bring the total to three.
    m.refreshDiskUsage();
    m.refreshDiskUsage();
    ASSERT_TRUE(waitUntil([&] { return gates->calls == 3; }));
    // All three runs have begun and none has ended, so the first text must still stand.
    EXPECT_EQ(m.cachedDiskUsage(), u"Calculating..."_s);

    gates->release(3);
    // Waits for each result to be shown before the next gate opens; two runs ending together could
    // arrive in either order.
    ASSERT_TRUE(waitUntil([&] { return m.cachedDiskUsage() == u"run 3"_s; }));
    gates->release(2);
    ASSERT_TRUE(waitUntil([&] { return m.cachedDiskUsage() == u"run 2"_s; }));
    gates->release(1);
    ASSERT_TRUE(waitUntil([&] { return m.cachedDiskUsage() == u"run 1"_s; }));
    // Exactly three changes: once a result has been shown, "Calculating..." does not return while
    // other runs are still going.
    EXPECT_EQ(shown, (QStringList{u"run 3"_s, u"run 2"_s, u"run 1"_s}));
}
