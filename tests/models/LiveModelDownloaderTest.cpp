/*
 * Tests which download a model id is routed to, what each download leaves on disk, and which names
 * are refused before a path or request is formed. The routing cases replace the injectable fetches
 * with recorders that write into a Calls object. The hub cases register files with a FakeHub and
 * make it the endpoint before the download starts, then look at both the folder and the hub's
 * request list. Downloads are coroutine tasks that runTask drives to their end, so the checks
 * after it see a finished download or the exception it threw.
 */
#include "models/LiveModelDownloader.h"

#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "platform/async/CancellationToken.h"
#include "support/fakes/FakeHub.h"
#include "speech/TranscriptionError.h"
#include "support/fakes/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace mb;
using mb::test::FakeHub;
using mb::test::runTask;

namespace {

// The Whisper cases register their files under this id, and it comes back as two folder levels in
// the expected paths.
const QString whisperRepo = QStringLiteral("ggerganov/whisper.cpp");

// One progress call as it arrived. The unit counts stay empty when a download path reports only a
// fraction.
struct Report {
    std::optional<qint64> completed, total;
    double fraction;
};

// Byte i is i * 7 cut to eight bits: 0, 7, 14, and at i = 37 the value 259 becomes 3. The pattern
// repeats every 256 bytes, so a lost or shifted piece shows up when contents are compared, unless
// the shift is a multiple of 256.
QByteArray modelBytes(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char(i * 7);
    return b;
}

// Creates the parent folders first, since QFile does not. A failed ASSERT leaves only this helper,
// not the test that called it, and it needs the void return type.
void writeModelFile(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Records which path a download took.
struct Calls {
    // Names are appended in the order of the calls, so a model that ran two downloads would show
    // two entries.
    QStringList taken;
    QString snapshotRepo;
    QStringList snapshotGlobs;
};

// The lambdas hold the Calls object by reference, so it must outlive the downloader. The snapshot
// fetch goes in through the constructor and the other two through public members. The Whisper
// download is not replaced, so a Whisper id here still goes to the hub.
std::unique_ptr<LiveModelDownloader> recordingDownloader(Calls& calls) {
    auto d = std::make_unique<LiveModelDownloader>(
        [&calls](QString repo, QStringList globs, std::function<void(const HubProgress&)> progress,
                 CancellationToken) -> QCoro::Task<QString> {
            calls.taken << "snapshot";
            calls.snapshotRepo = repo;
            calls.snapshotGlobs = globs;
            // Reports units as well as the fraction, 5 of 10, so the caller should see both counts
            // filled.
            progress(HubProgress{5, 10, 0.5});
            co_return QStringLiteral("/unused");
        },
        std::make_unique<FakeNetworkPathMonitor>());
    d->downloadParakeetModel = [&calls](std::function<void(double)> progress, CancellationToken) -> QCoro::Task<void> {
        calls.taken << "parakeet";
        // Only a fraction exists on this path, so the caller's unit counts must arrive empty.
        progress(0.25);
        co_return;
    };
    d->downloadDiarizationModel = [&calls](std::function<void(double)> progress, CancellationToken) -> QCoro::Task<void> {
        calls.taken << "diarization";
        progress(0.75);
        co_return;
    };
    return d;
}

// Sets only the id and the category, the two fields the routing cases vary; the rest keep their
// defaults.
ModelInfo model(const char* id, ModelInfo::ModelCategory category) {
    ModelInfo m;
    m.id = QString::fromUtf8(id);
    m.category = category;
    return m;
}

}  // namespace

TEST(LiveModelDownloader, OnlineFollowsThePathMonitor) {
    auto monitor = std::make_unique<FakeNetworkPathMonitor>();
    // The pointer has to be taken before the move on the next line, and it may be used only while
    // the downloader, which then owns the monitor, is alive.
    FakeNetworkPathMonitor* fake = monitor.get();
    LiveModelDownloader d(LiveModelDownloader::defaultLLMSnapshotFetch, std::move(monitor));
    // No update has been sent yet, so this also fixes the fake's starting state as online.
    EXPECT_TRUE(d.isOnline());
    fake->update(false);
    EXPECT_FALSE(d.isOnline());
    fake->update(true);
    EXPECT_TRUE(d.isOnline());
}

TEST(LiveModelDownloader, FreeSpaceIsTheLargestValueWhenUnknown) {
    // A path whose free space cannot be read gives the largest qint64, so an unknown amount never
    // looks like too little room.
    EXPECT_EQ(LiveModelDownloader::availableDiskSpace(QStringLiteral("/no/such/folder/anywhere")),
              std::numeric_limits<qint64>::max());
    // An empty fetch function is enough because this case starts no download.
    LiveModelDownloader d({}, std::make_unique<FakeNetworkPathMonitor>());
    EXPECT_GT(d.availableDiskSpace(), 0);
}

TEST(LiveModelDownloader, ChoosesOneDownloadPathPerModel) {
    using C = ModelInfo::ModelCategory;
    // The first two rows pair a known id with a category that does not fit it, so they pass only
    // if the id decides before the category does. The last two show that an unknown id falls back
    // to the snapshot, even in the diarization category.
    const struct {
        ModelInfo model;
        const char* path;
        bool unitsReported;
    } cases[] = {
        {model("parakeet-tdt-0.6b-v3", C::llm), "parakeet", false},
        {model("nemotron-3-diarization-coreml", C::whisper), "diarization", false},
        {model("someone/unknown-llm", C::llm), "snapshot", true},
        {model("someone/unknown-diarizer", C::diarization), "snapshot", true},
    };
    for (const auto& c : cases) {
        // A new record for each row, so a path taken by an earlier row cannot satisfy a later one.
        Calls calls;
        auto d = recordingDownloader(calls);
        QList<Report> reports;
        runTask(d->download(c.model, [&](auto completed, auto total, double f) { reports << Report{completed, total, f}; }));
        // Compares the whole list, so a second download path for the same model fails as well as a
        // wrong one.
        EXPECT_EQ(calls.taken, QStringList{c.path}) << c.path;
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].completed.has_value(), c.unitsReported);
        EXPECT_EQ(reports[0].total.has_value(), c.unitsReported);
        // Only the snapshot recorder fills the repository, so the id and the globs are checked on
        // that path alone.
        if (calls.snapshotRepo.size()) {
            EXPECT_EQ(calls.snapshotRepo, c.model.id);
            EXPECT_EQ(calls.snapshotGlobs, (QStringList{"*.safetensors", "*.json", "*.jinja"}));
        }
    }
}

TEST(LiveModelDownloader, WhisperModelsGoToTheVariantTheirIdMapsTo) {
    FakeHub hub;
    hub.becomeEndpoint();
    hub.addRepository(whisperRepo, "main", {{"ggml-large-v3-turbo.bin", {modelBytes(5000)}}, {"ggml-small.bin", {modelBytes(3000)}}});
    // download() takes no target folder; its Whisper files are looked for below this shared base.
    const QString base = ModelStorage::hubDownloadBase();
    Calls calls;
    auto d = recordingDownloader(calls);
    // The id "mlx-community/whisper-large-v3-turbo" is checked below as the variant
    // "openai_whisper-large-v3_turbo", which needs the hub file "ggml-large-v3-turbo.bin". The
    // second id is already a variant name and stays as it is.
    runTask(d->download(model("mlx-community/whisper-large-v3-turbo", ModelInfo::ModelCategory::whisper), {}));
    runTask(d->download(model("openai_whisper-small", ModelInfo::ModelCategory::whisper), {}));
    // Nothing recorded means that neither the snapshot nor the two other replaced downloads ran.
    EXPECT_TRUE(calls.taken.isEmpty());
    EXPECT_TRUE(ModelManager::isWhisperModelComplete("openai_whisper-large-v3_turbo", base));
    EXPECT_TRUE(ModelManager::isWhisperModelComplete("openai_whisper-small", base));
}

TEST(LiveModelDownloader, WhisperVariantDownloadsWithUnitProgressAndIsThenComplete) {
    FakeHub hub;
    hub.becomeEndpoint();
    const QByteArray content = modelBytes(200000);
    hub.addRepository(whisperRepo, "main", {{"ggml-small.bin", {content}}, {"ggml-tiny.bin", {modelBytes(10)}}});
    QTemporaryDir base;
    // Checked before the download too, so the later success cannot come from files that were
    // already there.
    EXPECT_FALSE(ModelManager::isWhisperModelComplete("openai_whisper-small", base.path()));

    QList<Report> reports;
    const QString folder = runTask(LiveModelDownloader::downloadWhisperModel(
        "openai_whisper-small", base.path(), [&](auto c, auto t, double f) { reports << Report{c, t, f}; }, {}));
    // The folder is the base, then "models", the repository id and the variant.
    EXPECT_EQ(folder, base.path() + "/models/ggerganov/whisper.cpp/openai_whisper-small");
    QFile file(folder + "/ggml-small.bin");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    EXPECT_TRUE(ModelManager::isWhisperModelComplete("openai_whisper-small", base.path()));
    // The tiny model lies in the same repository, yet no request may go out for a file the variant
    // does not need.
    EXPECT_EQ(hub.count(FakeHub::fileTarget(whisperRepo, "main", "ggml-tiny.bin")), 0);

    ASSERT_FALSE(reports.isEmpty());
    for (const Report& r : reports) {
        // Each report carries the full 200000 bytes as its total, the first one included, so a
        // progress bar never changes its scale.
        EXPECT_EQ(r.total, content.size());
        EXPECT_TRUE(r.completed.has_value());
        EXPECT_GE(r.fraction, 0.0);
        EXPECT_LE(r.fraction, 1.0);
    }
    EXPECT_DOUBLE_EQ(reports.last().fraction, 1.0);
}

TEST(LiveModelDownloader, AVariantTheHubLacksFailsClearly) {
    FakeHub hub;
    hub.becomeEndpoint();
    hub.addRepository(whisperRepo, "main", {{"ggml-small.bin", {modelBytes(10)}}});
    QTemporaryDir base;
    for (const char* variant : {"openai_whisper-large-v3_turbo", "distil-whisper_distil-large-v3_turbo"}) {
        try {
            runTask(LiveModelDownloader::downloadWhisperModel(variant, base.path(), {}, {}));
            // Reached only when nothing was thrown. An exception other than HubError leaves the
            // loop and fails the test by itself.
            ADD_FAILURE() << variant;
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::missingFile) << variant;
        }
    }
}

TEST(LiveModelDownloader, ASnapshotFetchesOnlyTheGlobbedFiles) {
    FakeHub hub;
    hub.becomeEndpoint();
    const QString repo = QStringLiteral("mlx-community/Qwen3.5-2B-4bit");
    // Four files match the globs. "sub/extra.json" is one of them, so "*.json" also reaches into
    // subfolders; "README.md" and "model.bin" match none.
    hub.addRepository(repo, "main",
                      {{"config.json", {"{}"}}, {"model.safetensors", {modelBytes(100)}}, {"chat_template.jinja", {"t"}},
                       {"README.md", {"readme"}}, {"sub/extra.json", {"[]"}}, {"model.bin", {"old"}}});
    const QString folder = runTask(LiveModelDownloader::defaultLLMSnapshotFetch(
        repo, LiveModelDownloader::llmSnapshotGlobs(), {}, {}));
    EXPECT_EQ(folder, ModelStorage::hubDownloadBase() + "/models/" + repo);
    QStringList fetched;
    // Listing requests lack "/resolve/" and are passed over. From a file request the part after
    // the revision is kept, so a target ending in "/resolve/main/sub/extra.json" gives
    // "sub/extra.json".
    for (const QString& t : hub.requests())
        if (t.contains("/resolve/")) fetched << t.section("/resolve/main/", 1);
    // The order in which the files are fetched is not part of the rule, so the names are sorted
    // before comparing.
    fetched.sort();
    EXPECT_EQ(fetched, (QStringList{"chat_template.jinja", "config.json", "model.safetensors", "sub/extra.json"}));
    EXPECT_TRUE(QFile::exists(folder + "/sub/extra.json"));
    EXPECT_FALSE(QFile::exists(folder + "/README.md"));
}

TEST(ModelManager, WhisperVariantIsCompleteOnlyWithEveryRuntimeFile) {
    QTemporaryDir base;
    const QString folder = ModelManager::whisperVariantFolder(base.path(), "openai_whisper-small");
    EXPECT_FALSE(ModelManager::isWhisperModelComplete("openai_whisper-small", base.path()));  // nothing there
    QDir().mkpath(folder);
    EXPECT_FALSE(ModelManager::isWhisperModelComplete("openai_whisper-small", base.path()));  // empty folder
    writeModelFile(folder + "/.ggml-small.bin.partial");
    EXPECT_FALSE(ModelManager::isWhisperModelComplete("openai_whisper-small", base.path()));  // a partial download
    writeModelFile(folder + "/ggml-small.bin");
    EXPECT_TRUE(ModelManager::isWhisperModelComplete("openai_whisper-small", base.path()));
    // The same base holds a complete small model, but completeness is judged for each variant
    // separately.
    EXPECT_FALSE(ModelManager::isWhisperModelComplete("openai_whisper-large-v3_turbo", base.path()));
    // An unknown but well-formed name is simply not complete; the check does not throw.
    EXPECT_FALSE(ModelManager::isWhisperModelComplete("not-a-variant", base.path()));
}

TEST(LiveModelDownloader, TheParakeetModelComesFromItsPinnedRevisionAndIsChecked) {
    FakeHub hub;
    hub.becomeEndpoint();
    // The hub's file is not the pinned one (a few bytes, not the model's size): the real
    // download asks for exactly that file and refuses what it got.
    const QString target =
        FakeHub::fileTarget(CpuParakeetToolkit::repository(), CpuParakeetToolkit::revision(), CpuParakeetToolkit::fileName());
    // The answer is bound to this exact target, so a request for another revision or file name
    // would not get it.
    hub.answer(target, FakeHub::Answer(200, modelBytes(1000)));
    // The default constructor leaves the real downloads in place, which this case needs.
    LiveModelDownloader downloader;
    QString error;
    try {
        runTask(downloader.download(ModelInfo::parakeetModels().first(), {}, {}));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Exactly one request also means that the refused file is not fetched a second time.
    EXPECT_EQ(hub.count(target), 1) << "asked the hub for the pinned file";
    EXPECT_FALSE(error.isEmpty()) << "a file of the wrong size is refused";
    EXPECT_FALSE(error.contains(QStringLiteral("not available"))) << error.toStdString();
    // The refused bytes must not stay under the final name, where a later check could take them
    // for the model.
    EXPECT_FALSE(QFile::exists(CpuParakeetToolkit().defaultModelsFolder(ParakeetModelVersion::v3) + "/" +
                               CpuParakeetToolkit::fileName()));
}

TEST(ModelManager, ANameThatIsNoPlainNameFormsNoPathAndFetchesNothing) {
    FakeHub hub;
    hub.becomeEndpoint();
    hub.addRepository(whisperRepo, "main", {{"ggml-small.bin", {modelBytes(10)}}});
    QTemporaryDir root;
    const QString base = root.path() + "/base";
    // A model file where ".." would lead: the old folder rule found it "complete".
    writeModelFile(base + "/models/ggerganov/ggml-...bin");
    // Names directly below the root, kept to show later that no refused variant created anything
    // beside the base.
    const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // With the variant "..", the path models/ggerganov/whisper.cpp/.. is models/ggerganov, the
    // folder that holds the file written above.
    for (const char* raw : {"../../../../outside", "a/b", "/abs", ".", "..", ""}) {
        SCOPED_TRACE(raw);
        const QString variant = QString::fromUtf8(raw);
        EXPECT_FALSE(ModelManager::isSafeVariantName(variant));
        EXPECT_FALSE(ModelManager::isWhisperModelComplete(variant, base));
        // Asking for a folder throws, while the completeness check above answers false for the
        // same name. Callers that build paths must therefore expect the exception.
        EXPECT_THROW(ModelManager::whisperVariantFolder(base, variant), TranscriptionError);
        EXPECT_THROW(runTask(LiveModelDownloader::downloadWhisperModel(variant, base, {}, {})), TranscriptionError);
    }
    // The names are refused before any request goes out, not after a failed lookup.
    EXPECT_TRUE(hub.requests().isEmpty()) << hub.requests().join(' ').toStdString();
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // A plain variant lies below the base.
    EXPECT_EQ(ModelManager::whisperVariantFolder(base, "openai_whisper-small"),
              base + "/models/ggerganov/whisper.cpp/openai_whisper-small");
    // A repository id may have an owner and a name, but "a/b/c" has three parts and "owner/.."
    // climbs out. The error type here is HubError, not the TranscriptionError of the variant
    // names.
    for (const char* id : {"../../outside", "a/b/c", "/abs/x", "owner/.."})
        EXPECT_THROW(ModelStorage::repositoryFolder(base, QString::fromUtf8(id)), HubError) << id;
    EXPECT_THROW(runTask(LiveModelDownloader::defaultLLMSnapshotFetch("../../outside", {"*"}, {}, {})), HubError);
    EXPECT_TRUE(hub.requests().isEmpty());
}
