#include "runtimes/hub/HubClient.h"

#include "platform/async/CancellationToken.h"
#include "support/TestSupport.h"
#include "support/fakes/FakeHub.h"
#include "support/fakes/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mb;
using mb::test::FakeHub;
using mb::test::runTask;

namespace {

const QString repo = QStringLiteral("org/model");
const QString main_ = QStringLiteral("main");

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList allEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

HubError::Kind failureKind(const std::function<void()>& f) {
    try {
        f();
    } catch (const HubError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no HubError";
    return HubError::Kind::network;
}

QByteArray bigContent() {
    QByteArray data;
    for (int i = 0; i < 300000; ++i) data += char('a' + i % 26);
    return data;
}

// A hub serving one repository, a client of it and an empty download folder.
class Download : public ::testing::Test {
protected:
    // Lists `listed` as the repository's one file and answers its download with `served`.
    HubFile serve(const QString& path, const FakeHub::RepoFile& listed, std::optional<FakeHub::Answer> served = {}) {
        hub.addRepository(repo, main_, {{path, listed}});
        if (served) hub.answer(FakeHub::fileTarget(repo, main_, path), *served);
        return runTask(client.listFiles(repo, main_)).first();
    }

    const QByteArray content = bigContent();
    FakeHub hub;
    HubClient client{hub.url()};
    QTemporaryDir dir;
};

}  // namespace

TEST(HubClient, RepositoryIdsAreOneOrTwoPlainNames) {
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"ggerganov/whisper.cpp", true}, {"standalone", true}, {"a/b/c", false},
        {"../etc", false}, {"/abs/x", false}, {"owner/", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HubClient::isRepositoryId(QString::fromUtf8(c.id)), c.valid) << c.id;
}

TEST(HubClient, EndpointComesFromHfEndpointWhenItIsAnHttpAddress) {
    const QByteArray saved = qgetenv("HF_ENDPOINT");
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"http://127.0.0.1:9999/", "http://127.0.0.1:9999"},
        {"https://mirror.example/hub", "https://mirror.example/hub"},
        {"", "https://huggingface.co"},
        {"ftp://mirror.example", "https://huggingface.co"},
        {"not an address", "https://huggingface.co"},
    };
    for (const auto& c : cases) {
        qputenv("HF_ENDPOINT", c.value);
        EXPECT_EQ(HubClient::defaultEndpoint().toString().toStdString(), c.expected) << c.value;
    }
    qputenv("HF_ENDPOINT", saved);
}

TEST(HubClient, ListsFilesWithSizesAndDigestsAcrossPages) {
    FakeHub hub;
    const QMap<QString, FakeHub::RepoFile> first{{"config.json", {"{}"}}, {"weights/model.safetensors", {"0123456789"}}};
    const QMap<QString, FakeHub::RepoFile> second{{"tokenizer.json", {"tok", -1, "-"}}};
    const QString nextTarget = QStringLiteral("/api/models/org/model/tree/main?recursive=true&cursor=2");
    hub.answer(FakeHub::treeTarget(repo, main_),
               {200, FakeHub::listingJson(first), {{"Link", "<" + hub.url().toEncoded() + nextTarget.toLatin1() + ">; rel=\"next\""}}});
    hub.answer(nextTarget, {200, FakeHub::listingJson(second)});

    HubClient client(hub.url());
    const QList<HubFile> files = runTask(client.listFiles(repo, main_));
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].path, "config.json");
    EXPECT_EQ(files[0].size, 2);
    EXPECT_EQ(files[0].sha256, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    EXPECT_EQ(files[1].path, "weights/model.safetensors");
    EXPECT_EQ(files[1].size, 10);
    EXPECT_EQ(files[2].path, "tokenizer.json");
    EXPECT_TRUE(files[2].sha256.isEmpty());
}

TEST(HubClient, RefusesListingsThatAreUnsafeUnreadableOrMissing) {
    FakeHub hub;
    HubClient client(hub.url());
    const struct {
        const char* name;
        FakeHub::Answer answer;
        HubError::Kind kind;
    } cases[] = {
        {"parent part", {200, R"([{"type":"file","path":"../../.bashrc","size":1}])"}, HubError::Kind::unsafePath},
        {"absolute", {200, R"([{"type":"file","path":"/etc/passwd","size":1}])"}, HubError::Kind::unsafePath},
        {"inner parent", {200, R"([{"type":"file","path":"a/../../b","size":1}])"}, HubError::Kind::unsafePath},
        {"not json", {200, "<html>"}, HubError::Kind::invalidListing},
        {"not an array", {200, R"({"error":"x"})"}, HubError::Kind::invalidListing},
        {"size past 2^53", {200, R"([{"type":"file","path":"a","size":1e19}])"}, HubError::Kind::invalidListing},
        {"lfs size past 2^53", {200, R"([{"type":"file","path":"a","size":1,"lfs":{"size":1e300}}])"},
         HubError::Kind::invalidListing},
        {"negative size", {200, R"([{"type":"file","path":"a","size":-1e19}])"}, HubError::Kind::invalidListing},
        {"fractional size", {200, R"([{"type":"file","path":"a","size":2.5}])"}, HubError::Kind::invalidListing},
        {"missing repository", {404, "Repository not found"}, HubError::Kind::notFound},
        {"server error", {500, "oops"}, HubError::Kind::httpStatus},
    };
    for (const auto& c : cases) {
        hub.answer(FakeHub::treeTarget(repo, main_), c.answer);
        EXPECT_EQ(failureKind([&] { runTask(client.listFiles(repo, main_)); }), c.kind) << c.name;
    }
    EXPECT_EQ(failureKind([&] { runTask(client.listFiles(QStringLiteral("../etc"), main_)); }), HubError::Kind::unsafePath);
}

TEST(HubClient, ReadsSizesUpTo2To53) {
    const QList<HubFile> files = HubListing::readPage(
        R"([{"type":"file","path":"a","size":9007199254740992},{"type":"file","path":"b","size":0}])");
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].size, qint64(1) << 53);
    EXPECT_EQ(files[1].size, 0);
}

TEST(HubClient, ResolvesARevisionToTheCommitTheHubNames) {
    FakeHub hub;
    HubClient client(hub.url());
    const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    hub.addBranch(repo, main_, commit);
    EXPECT_EQ(runTask(client.resolveRevision(repo, main_)), commit);

    const struct {
        const char* name;
        FakeHub::Answer answer;
        HubError::Kind kind;
    } cases[] = {
        {"no commit", {200, R"({"id":"org/model"})"}, HubError::Kind::invalidListing},
        {"a short commit", {200, R"({"sha":"0123456789abcdef"})"}, HubError::Kind::invalidListing},
        {"a commit that is no text", {200, R"({"sha":12345})"}, HubError::Kind::invalidListing},
        {"not an object", {200, R"(["0123456789abcdef0123456789abcdef01234567"])"}, HubError::Kind::invalidListing},
        {"not json", {200, "<html>"}, HubError::Kind::invalidListing},
        {"missing revision", {404, "Revision not found"}, HubError::Kind::notFound},
    };
    for (const auto& c : cases) {
        hub.answer(FakeHub::revisionTarget(repo, main_), c.answer);
        EXPECT_EQ(failureKind([&] { runTask(client.resolveRevision(repo, main_)); }), c.kind) << c.name;
    }
}

TEST_F(Download, DownloadsIntoPlaceWithProgressAndLeavesNothingElse) {
    const HubFile file = serve("sub/model.bin", {content});
    QList<qint64> seen;
    runTask(client.downloadFile(repo, main_, file, dir.path(), [&](qint64 n) { seen << n; }));
    EXPECT_EQ(readAll(dir.path() + "/sub/model.bin"), content);
    EXPECT_EQ(allEntries(dir.path() + "/sub"), QStringList{"model.bin"});  // no partial or lock file
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), content.size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // A target already in place with the listed size is not fetched again.
    const int before = hub.count(FakeHub::fileTarget(repo, main_, "sub/model.bin"));
    runTask(client.downloadFile(repo, main_, file, dir.path()));
    EXPECT_EQ(hub.count(FakeHub::fileTarget(repo, main_, "sub/model.bin")), before);
}

TEST_F(Download, FailedDownloadsLeaveNoFileBehind) {
    client.setStallTimeout(std::chrono::milliseconds(300));
    const QString wrongDigest(64, QLatin1Char('0'));
    const struct {
        const char* name;
        FakeHub::RepoFile listed;
        FakeHub::Answer served;
        HubError::Kind kind;
    } cases[] = {
        {"stalled", {content}, {200, content, {}, FakeHub::Behaviour::stall, 1000}, HubError::Kind::stalled},
        {"stalled before any byte", {content}, {200, content, {}, FakeHub::Behaviour::stall, 0}, HubError::Kind::stalled},
        {"dropped", {content}, {200, content, {}, FakeHub::Behaviour::drop, 5000}, HubError::Kind::network},
        {"shorter than listed", {content, content.size() + 10}, {200, content}, HubError::Kind::sizeMismatch},
        {"longer than listed", {content, content.size() - 10}, {200, content}, HubError::Kind::sizeMismatch},
        {"wrong digest", {content, -1, wrongDigest}, {200, content}, HubError::Kind::digestMismatch},
        {"not found", {content}, {404, "Entry not found"}, HubError::Kind::notFound},
    };
    for (const auto& c : cases) {
        const HubFile file = serve("model.bin", c.listed, c.served);
        EXPECT_EQ(failureKind([&] { runTask(client.downloadFile(repo, main_, file, dir.path())); }), c.kind) << c.name;
        EXPECT_TRUE(allEntries(dir.path()).isEmpty()) << c.name << ": " << allEntries(dir.path()).join(", ").toStdString();
    }
}

TEST_F(Download, CancellationStopsTheTransferAndRemovesThePartialFile) {
    const HubFile file = serve("model.bin", {content}, FakeHub::Answer{200, content, {}, FakeHub::Behaviour::stall, 4096});
    CancellationToken stop;
    bool cancelled = false;
    try {
        runTask(client.downloadFile(repo, main_, file, dir.path(), [&](qint64) { stop.cancel(); }, stop));
    } catch (const CancellationError&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(allEntries(dir.path()).isEmpty());
}

TEST_F(Download, RunsOnTheSameTargetTakeTurns) {
    const QList<HubFile> files{serve("model.bin", {content})};

    // The second run starts while the first holds the target; it finds the file in place.
    auto both = [&]() -> QCoro::Task<> {
        auto first = client.downloadFile(repo, main_, files[0], dir.path());
        auto second = client.downloadFile(repo, main_, files[0], dir.path());
        co_await std::move(first);
        co_await std::move(second);
    };
    runTask(both());
    EXPECT_EQ(hub.count(FakeHub::fileTarget(repo, main_, "model.bin")), 1);
    EXPECT_EQ(readAll(dir.path() + "/model.bin"), content);

    // A restart while an earlier, stalled run still holds the target waits for it to end.
    QFile::remove(dir.path() + "/model.bin");
    hub.answer(FakeHub::fileTarget(repo, main_, "model.bin"), {200, content, {}, FakeHub::Behaviour::stall, 100});
    CancellationToken stopFirst;
    hub.onRequest = [&](const QString& target) {
        // The first run stalls; whatever comes after it is served whole.
        if (target.contains("resolve")) hub.answer(FakeHub::fileTarget(repo, main_, "model.bin"), {200, content});
    };
    bool firstCancelled = false;
    auto stalledRun = [&]() -> QCoro::Task<> {
        try {
            const std::function<void(qint64)> noProgress;
            co_await client.downloadFile(repo, main_, files[0], dir.path(), noProgress, stopFirst);
        } catch (const CancellationError&) {
            firstCancelled = true;
        }
    };
    auto restart = [&]() -> QCoro::Task<> {
        auto first = stalledRun();
        auto second = client.downloadFile(repo, main_, files[0], dir.path());
        QTimer::singleShot(400, [&] { stopFirst.cancel(); });
        co_await std::move(second);
        co_await std::move(first);
    };
    runTask(restart());
    EXPECT_TRUE(firstCancelled);
    EXPECT_EQ(readAll(dir.path() + "/model.bin"), content);
    EXPECT_EQ(allEntries(dir.path()), QStringList{"model.bin"});
}

TEST_F(Download, DownloadsSeveralFilesWithByteProgressOverAll) {
    hub.addRepository(repo, main_, {{"a.json", {QByteArray(1000, 'a')}}, {"b.safetensors", {QByteArray(3000, 'b')}}});
    const QList<HubFile> files = runTask(client.listFiles(repo, main_));
    QList<HubProgress> seen;
    runTask(client.downloadFiles(repo, main_, files, dir.path(), [&](const HubProgress& p) { seen << p; }));
    ASSERT_FALSE(seen.isEmpty());
    for (const HubProgress& p : seen) {
        EXPECT_EQ(p.total, 4000);
        EXPECT_GE(p.fraction, 0.0);
        EXPECT_LE(p.fraction, 1.0);
    }
    EXPECT_EQ(seen.last().completed, 4000);
    EXPECT_DOUBLE_EQ(seen.last().fraction, 1.0);
    EXPECT_EQ(readAll(dir.path() + "/b.safetensors"), QByteArray(3000, 'b'));
}
