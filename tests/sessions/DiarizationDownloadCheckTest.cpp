// The diarization download with the folder check around it: over the real runtime with a
// scripted hub, and through the model manager against a local hub.
#include "sessions/DiarizationService.h"

#include "models/LiveModelDownloader.h"
#include "models/ModelManager.h"
#include "models/NemotronBundleIntegrity.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"
#include "runtimes/hub/HubClient.h"
#include "support/TestSupport.h"
#include "support/fakes/FakeHub.h"
#include "support/fakes/RunTask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace mb;
using namespace mb::test;

namespace {

// The reference content: sizes and digests in both tests are taken from these bytes, so changing
// the text needs no other edit.
const QByteArray good = QByteArrayLiteral("GGUF the diarization model");

// Lower-case hex, the one form used for the pin, the hub's listing and the record.
QString digestOf(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Runs the event loop while waiting and returns as soon as the condition holds; 20 seconds is only
// the limit.
bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

// Makes the parent folders first, so a case can write into a folder that does not exist yet. A
// failed ASSERT leaves only this helper, not the test that called it.
void put(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(writeFile(path, content));
}

TEST(DiarizationDownloadCheck, TheFolderIsCheckedBeforeAndAfterTheFetch) {
    QByteArray changed = good;
    // Flips the lowest bit of one byte: 't' (0x74) becomes 'u' (0x75), giving "GGUF uhe
    // diarization model". The length stays 26, so a size check alone would miss it and only the
    // digest differs.
    changed[5] = char(changed[5] ^ 1);
    const DiarizationModelPin pin{QStringLiteral("0123456789abcdef0123456789abcdef01234567"), good.size(), digestOf(good)};
    enum class Ends { passes, mismatch, hubError };
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> arrange;
        QByteArray served;   // what the hub delivers
        bool hubFails;
        bool pinned;         // the program carries the pin (else the hub's listing is taken)
        bool removalFails;
        int fetches;
        Ends ends;
        // Whether the folder itself is left, not whether the model in it is.
        bool folderStays;
    };
    const QString model = CpuDiarizationToolkit::fileName();
    // With a pin, a mismatch removes the whole folder, even when the model is intact beside a
    // stray file. Without one, the record is the reference, so only the model goes and the record
    // stays. A folder holding just .DS_Store does not count as a model: the fetch is still tried.
    const Case cases[] = {
        {"present and intact: no fetch", [&](const QString& f) { put(f + "/" + model, good); }, good, false, true,
         false, 0, Ends::passes, true},
        {"present with one byte changed: removed, no fetch", [&](const QString& f) { put(f + "/" + model, changed); },
         good, false, true, false, 0, Ends::mismatch, false},
        {"present beside an unexpected file: removed, no fetch",
         [&](const QString& f) {
             put(f + "/" + model, good);
             put(f + "/notes.txt", "x");
         },
         good, false, true, false, 0, Ends::mismatch, false},
        {"wrong bytes delivered: removed after the fetch", [](const QString&) {}, changed, false, true, false, 1,
         Ends::mismatch, false},
        {"the fetch fails: its error, nothing removed", [](const QString& f) { put(f + "/.DS_Store", "x"); }, good,
         true, true, false, 1, Ends::hubError, true},
        {"first download: the record is written and the check passes", [](const QString&) {}, good, false, false,
         false, 1, Ends::passes, true},
        {"recorded and damaged since: the file is removed, the record stays",
         [&](const QString& f) {
             put(f + "/" + model, changed);
             // The record describes the good bytes while the file beside it holds the changed
             // ones, so the model disagrees with its own record.
             put(f + "/" + CpuDiarizationToolkit::recordFileName(),
                 QJsonDocument(QJsonObject{{"file", model}, {"revision", pin.revision}, {"size", double(good.size())},
                                           {"sha256", pin.sha256}})
                     .toJson());
         },
         good, false, false, false, 0, Ends::mismatch, true},
        {"the removal fails: the folder stays, the error stands",
         [&](const QString& f) { put(f + "/" + model, changed); }, good, false, true, true, 0, Ends::mismatch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        // Only the path is made here. The folder appears when a case or the fetch writes into it.
        const QString folder = root.path() + "/nemotron";
        c.arrange(folder);
        int fetches = 0;
        CpuDiarizationToolkit::Hub hub;
        hub.resolve = [&](const QString&) { return pin.revision; };
        // The listing gives the good size and digest even when c.served holds changed bytes, so a
        // bad delivery shows up as a mismatch.
        hub.list = [&](const QString&) { return QList<HubFile>{{model, good.size(), digestOf(good)}}; };
        hub.fetch = [&](const QString&, const HubFile& file, const QString& into, const std::function<void(double)>&) {
            // Counted before the throw, so a failed fetch is still one attempt, with nothing
            // written.
            ++fetches;
            if (c.hubFails) throw HubError(HubError::Kind::network, QStringLiteral("connection lost"));
            put(into + "/" + file.path, c.served);
        };
        const auto toolkit = DiarizationToolkit::cpu(
            std::make_shared<CpuDiarizationToolkit>(std::move(hub), c.pinned ? pin : DiarizationModelPin{}));
        ModelFileManager files = ModelFileManager::standard();
        // A returned text means the removal failed. The mismatch must still be the error that
        // reaches the caller, not "busy".
        if (c.removalFails) files.removeItem = [](const QString&) { return std::optional<QString>(QStringLiteral("busy")); };

        // Stays at passes if nothing is thrown. An exception of another type is not caught here
        // and fails the test.
        Ends ended = Ends::passes;
        try {
            DiarizationService::downloadChecked(*toolkit, folder, {}, files);
        } catch (const DiarizationError& e) {
            EXPECT_EQ(e.kind(), DiarizationError::Kind::integrityMismatch);
            ended = Ends::mismatch;
        } catch (const HubError&) {
            ended = Ends::hubError;
        }
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(fetches, c.fetches);
        EXPECT_EQ(QFileInfo::exists(folder), c.folderStays);
        // Holds for both unpinned rows: one has its record newly written, the other must keep the
        // one it had.
        if (!c.pinned) EXPECT_TRUE(QFileInfo::exists(folder + "/" + CpuDiarizationToolkit::recordFileName()));
        // Applies to the recorded and damaged row alone: the folder stays there, so the model's
        // absence needs its own check.
        if (ended == Ends::mismatch && c.folderStays && !c.removalFails) EXPECT_FALSE(QFileInfo::exists(folder + "/" + model));
    }
}

// Through the model manager and the real hub client: a good file is kept with its record of
// the commit it came from; a damaged one already there is removed, and the download shows the
// generic failure; the next download fetches the recorded commit, though the branch has moved.
TEST(DiarizationDownloadCheck, TheModelManagerRouteShowsARejectedModelAsAFailedDownload) {
    FakeHub hub;
    // Done before liveHub() is called below, so that the real client talks to the fake.
    hub.becomeEndpoint();
    const QString repo = CpuDiarizationToolkit::repository(), branch = CpuDiarizationToolkit::listingRevision();
    const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    hub.addBranch(repo, branch, commit);
    hub.addRepository(repo, commit, {{CpuDiarizationToolkit::fileName(), FakeHub::RepoFile(good)}});
    QTemporaryDir root;
    // The empty pin makes the runtime rely on the hub's listing and then on its own record.
    const auto runtime = std::make_shared<CpuDiarizationToolkit>(CpuDiarizationToolkit::liveHub(), DiarizationModelPin{});
    const auto toolkit = DiarizationToolkit::cpu(runtime);
    const QString folder = toolkit->modelsFolder();
    // This folder comes from the toolkit and not from the temporary root, so a model left by an
    // earlier run could be found here and spoil the first download.
    QDir(folder).removeRecursively();

    auto downloader = std::make_shared<LiveModelDownloader>(LiveModelDownloader::SnapshotFetch{},
                                                            std::make_unique<FakeNetworkPathMonitor>());
    // Sends the manager's diarization download through the service and its folder check, on the
    // same runtime the test inspects.
    downloader->downloadDiarizationModel = [toolkit](std::function<void(double)> progress, CancellationToken token) {
        return DiarizationService::downloadModel(std::move(progress), std::move(token), toolkit);
    };
    ModelManager::Setup setup;
    setup.rootOverride = root.path();
    setup.downloader = downloader;
    setup.diarizationProbe = [toolkit] { return toolkit->modelFilesPresent(toolkit->modelsFolder()); };
    ModelManager manager(std::move(setup));
    const ModelInfo& diarizer = ModelInfo::diarizationModel();

    manager.startDownload(diarizer);
    // The id leaves this set on success and on failure alike, so the outcome is read from
    // downloadFailures() afterwards.
    ASSERT_TRUE(waitUntil([&] { return !manager.downloadingModels().contains(diarizer.id); }));
    EXPECT_FALSE(manager.downloadFailures().contains(diarizer.id));
    EXPECT_EQ(readFile(runtime->modelPath(folder)), good);
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + CpuDiarizationToolkit::recordFileName()));

    QByteArray changed = good;
    // 'G' becomes 'X' and the length is unchanged, so again only the digest can tell.
    changed[0] = 'X';
    put(runtime->modelPath(folder), changed);
    manager.startDownload(diarizer);
    ASSERT_TRUE(waitUntil([&] { return !manager.downloadingModels().contains(diarizer.id); }));
    ASSERT_TRUE(manager.downloadFailures().contains(diarizer.id));
    EXPECT_EQ(manager.downloadFailures().value(diarizer.id).message(), QStringLiteral("Download failed. Please try again."));
    // The record alone is left. It is what lets the next download ask for the same commit.
    EXPECT_EQ(NemotronBundleIntegrity::filePaths(folder), QStringList{CpuDiarizationToolkit::recordFileName()});

    const QString later = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");
    hub.addBranch(repo, branch, later);
    // The branch now leads to a commit that serves the changed bytes. Following it would bring
    // those, so finding the good content below shows that the recorded commit was used.
    hub.addRepository(repo, later, {{CpuDiarizationToolkit::fileName(), FakeHub::RepoFile(changed)}});
    manager.startDownload(diarizer);
    ASSERT_TRUE(waitUntil([&] { return !manager.downloadingModels().contains(diarizer.id); }));
    EXPECT_FALSE(manager.downloadFailures().contains(diarizer.id));
    EXPECT_EQ(readFile(runtime->modelPath(folder)), good);
    // Two requests for three downloads: the first and the third fetched the file, the second
    // stopped at the check. The branch was looked up once, by the first, and the later commit was
    // not listed at all.
    EXPECT_EQ(hub.count(FakeHub::fileTarget(repo, commit, CpuDiarizationToolkit::fileName())), 2);
    EXPECT_EQ(hub.count(FakeHub::revisionTarget(repo, branch)), 1);
    EXPECT_EQ(hub.count(FakeHub::treeTarget(repo, later)), 0);
}

}  // namespace
