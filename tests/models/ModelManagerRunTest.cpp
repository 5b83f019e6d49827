// The run of a download: attempts against a local hub through the real hub client, retry
// pauses on a manual clock, progress texts, the finish steps and cancellation.
#include "ModelManagerTestSupport.h"

#include "models/LiveModelDownloader.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "runtimes/hub/HubClient.h"
#include "support/TestSupport.h"
#include "support/fakes/FakeHub.h"
#include "support/fakes/RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Drives a ModelManager through whole downloads and checks what it leaves behind: texts, failures,
// log lines and its per-run maps. In the fixture tests the manager calls a ScriptedDownloader,
// whose script forwards to a LiveModelDownloader, which goes through fetchFrom to the FakeHub. A
// test prepares the hub and the stall timeout, builds the manager, starts the download, takes the
// task handle, then advances the clock past the pauses and waits for the task. The last test does
// without the hub and calls the progress callback by hand, so that fractions and elapsed time are
// exact.
const QString llm = u"mlx-community/Qwen3.5-2B-4bit"_s;

// A free coroutine with by-value parameters: they are held in the coroutine frame, as is the
// client, so they stay valid across the co_await even when the calling lambda has long returned.
QCoro::Task<QString> fetchFrom(QUrl endpoint, std::chrono::milliseconds stallTimeout, QString base, QString repo,
                               QStringList globs, std::function<void(const HubProgress&)> progress,
                               CancellationToken token) {
    HubClient client(endpoint);
    client.setStallTimeout(stallTimeout);
    co_return co_await LiveModelDownloader::fetchLLMSnapshot(client, base, repo, globs, progress, token);
}

class ModelManagerRun : public ::testing::Test {
public:
    ModelManagerRun() {
        files = {{u"config.json"_s, {"{}"}},
                 {u"tokenizer.json"_s, {"{}"}},
                 {u"tokenizer_config.json"_s, {"{}"}},
                 {u"model.safetensors"_s, {QByteArray(4096, 'w')}}};
        hub.addRepository(llm, u"main"_s, files);
        // The request target of the weights file is the key under which tests replace its answer
        // and count its requests.
        weights = FakeHub::fileTarget(llm, u"main"_s, u"model.safetensors"_s);
    }

    std::unique_ptr<ModelManager> makeManager() {
        // The URL, stall timeout and base folder are copied here, so a test that wants another
        // stallTimeout must set it before calling makeManager. The lambda is no coroutine itself;
        // it just hands its captures on as arguments, so the running task does not depend on the
        // lambda's lifetime.
        auto live = std::make_shared<LiveModelDownloader>(
            [url = hub.url(), stall = stallTimeout, base = locations().modelsBase](
                QString repo, QStringList globs, std::function<void(const HubProgress&)> progress, CancellationToken token) {
                return fetchFrom(url, stall, base, repo, globs, progress, token);
            },
            std::make_unique<FakeNetworkPathMonitor>());
        // The script shares ownership of the live downloader, which therefore lives as long as the
        // script does. Going through the ScriptedDownloader adds the call counter and access to
        // the progress callback.
        downloader->script = [live](ModelInfo m, ModelDownloadProgress p, CancellationToken t) {
            return live->download(m, p, t);
        };
        ModelManager::Setup setup;
        setup.locations = locations();
        setup.downloader = downloader;
        setup.diarizationProbe = [] { return false; };
        setup.clock = clock.clock();
        auto m = std::make_unique<ModelManager>(std::move(setup));
        // The manager is also the context object, so the connection ends with it and the raw
        // pointer cannot outlive its target. Moving the unique_ptr out does not change that
        // address.
        QObject::connect(m.get(), &ModelManager::downloadProgressChanged, m.get(), [this, raw = m.get()] {
            const QString text = raw->downloadProgress().value(llm);
            // A text is recorded when it differs from the previous one, so repeated signals for an
            // unchanged text, or for another model, add no entry.
            if (texts.isEmpty() || texts.last() != text) texts << text;
        });
        return m;
    }

    ModelLocations locations() const { return temporaryLocations(root.path()); }

    // Stalls the weights file for its first n requests (all of them for n < 0).
    void stallWeights(int n) {
        // The stalling answer stays in place until something replaces it; with a negative n this
        // method installs no hook to do so.
        hub.answer(weights, FakeHub::Answer(200, files[u"model.safetensors"_s].content, {}, FakeHub::Behaviour::stall, 10));
        if (n < 0) return;
        hub.onRequest = [this, n](const QString& target) {
            // With n = 2 the complete file is put in place when the count reaches 2, so the first
            // two attempts stall and the third one succeeds.
            if (target == weights && hub.count(weights) == n) hub.answer(weights, FakeHub::Answer(200, files[u"model.safetensors"_s].content));
        };
    }

    // Matches by substring, so the length of the fragment sets the scope: "Model download attempt"
    // counts the lines of all attempts, while adding the number and the model narrows it to one.
    int logCount(const QString& fragment) const {
        int n = 0;
        for (const LogEntry& e : logs.entries(u"model"_s))
            if (e.message.contains(fragment)) ++n;
        return n;
    }

    // Covers the entries that belong to a run in progress. The progress text and the failure are
    // left out on purpose, because they carry the outcome and remain after the run.
    void expectNoRunState(const ModelManager& m) {
        EXPECT_FALSE(m.downloadingModels().contains(llm));
        EXPECT_FALSE(m.downloadAttempts().contains(llm));
        EXPECT_FALSE(m.downloadTasks().contains(llm));
        EXPECT_FALSE(m.downloadStartTimes().contains(llm));
        EXPECT_FALSE(m.downloadProgressFraction().contains(llm));
        EXPECT_FALSE(m.downloadETAString().contains(llm));
    }

    QTemporaryDir root;
    FakeHub hub;
    QMap<QString, FakeHub::RepoFile> files;
    QString weights;
    // Kept short because tests wait for a stall without advancing the manual clock, which goes to
    // the manager and not to the hub client.
    std::chrono::milliseconds stallTimeout = 150ms;
    ManualAsyncClock clock;
    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
    LogCapture logs;
    QStringList texts;
};

}  // namespace

TEST_F(ModelManagerRun, TwoStallsAreRetriedAfterTwoAndFourSecondsThenTheDownloadSucceeds) {
    stallWeights(2);
    auto m = makeManager();
    m->startDownload(catalogueModel(llm));
    // Take the handle right after the start: the entry is gone from downloadTasks once the run
    // ends, so a later lookup would find nothing to wait for.
    const auto task = m->downloadTasks().value(llm);

    // A sleeper on the clock shows that the run has reached its pause. Advancing before that would
    // move the time without counting towards the pause.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    EXPECT_EQ(m->downloadProgress().value(llm), u"Retrying in 2s..."_s);
    clock.advance(2s);
    // The sleeper count alone cannot tell the second pause from the first, so the text is checked
    // as well.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1 && m->downloadProgress().value(llm) == u"Retrying in 4s..."_s; }));
    clock.advance(4s);
    runTask(ModelDownloadTask::wait(task));

    EXPECT_EQ(m->downloadProgress().value(llm), u"Downloaded"_s);
    EXPECT_TRUE(m->downloadedModels().contains(llm));
    EXPECT_FALSE(m->downloadFailures().contains(llm));
    expectNoRunState(*m);
    // Five is the least a correct run can give: preparing, two retry texts, the final percentage
    // and "Downloaded". As an ASSERT it also guards the index size() - 2 below.
    ASSERT_GE(texts.size(), 5);
    EXPECT_EQ(texts[0], u"Preparing download (~1.8 GB)..."_s);
    // Needed before the order check: indexOf gives -1 for a missing text, and -1 would pass as
    // smaller than the position of the 4s text.
    EXPECT_TRUE(texts.contains(u"Retrying in 2s..."_s));
    EXPECT_LT(texts.indexOf(u"Retrying in 2s..."_s), texts.indexOf(u"Retrying in 4s..."_s));
    EXPECT_TRUE(texts[texts.size() - 2].startsWith(u"Downloading 100% — "_s)) << texts.join(u" | "_s).toStdString();
    EXPECT_EQ(texts.last(), u"Downloaded"_s);
    EXPECT_EQ(logCount(u"Model download attempt 1 failed for "_s + llm), 1);
    EXPECT_EQ(logCount(u"Model download attempt 2 failed for "_s + llm), 1);
    EXPECT_EQ(logCount(u"Model download attempt 3"_s), 0);
    EXPECT_EQ(logCount(u"Model download failed for"_s), 0);
    EXPECT_TRUE(ModelFileManager::isRegularFile(locations().modelsBase + u"/models/"_s + llm + u"/model.safetensors"_s));
}

TEST_F(ModelManagerRun, ThreeStallsEndAsANetworkFailure) {
    stallWeights(-1);
    auto m = makeManager();
    m->startDownload(catalogueModel(llm));
    const auto task = m->downloadTasks().value(llm);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(2s);
    // This is the last pause. The third stall ends the run, so no further advance is needed after
    // the 4 seconds.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1 && m->downloadProgress().value(llm) == u"Retrying in 4s..."_s; }));
    clock.advance(4s);
    runTask(ModelDownloadTask::wait(task));

    EXPECT_EQ(m->downloadFailures().value(llm), ModelDownloadFailure::network());
    EXPECT_EQ(m->downloadProgress().value(llm), u"A network error occurred. Check your connection and try again."_s);
    EXPECT_FALSE(m->downloadedModels().contains(llm));
    expectNoRunState(*m);
    // The fragment has no attempt number and so counts attempts 1, 2 and 3 together; the final
    // "Model download failed" line does not contain it.
    EXPECT_EQ(logCount(u"Model download attempt"_s), 3);
    EXPECT_EQ(logCount(u"Model download attempt 3 failed for "_s + llm + u": HubError.stalled"_s), 1);
    EXPECT_EQ(logCount(u"Model download failed for "_s + llm + u": HubError.stalled"_s), 1);
    EXPECT_EQ(hub.count(weights), 3);
}

TEST_F(ModelManagerRun, RefusalsAndDamagedFilesFailAtOnceWithoutRetry) {
    struct Case {
        const char* name;
        // The fixture comes in as an argument, which works because its members are public; a
        // derived test class could not reach protected ones through a ModelManagerRun reference.
        std::function<void(ModelManagerRun&)> arrange;
    };
    const std::vector<Case> cases{
        {"a server error", [](ModelManagerRun& t) { t.hub.answer(t.weights, FakeHub::Answer(500, "busy")); }},
        {"a digest mismatch",
         [](ModelManagerRun& t) {
             QMap<QString, FakeHub::RepoFile> damaged = t.files;
             // 64 characters is the length of a SHA-256 digest in hex, so the entry has the right
             // form and just does not match the content.
             damaged[u"model.safetensors"_s].listedSha256 = QString(64, QLatin1Char('0'));
             t.hub.addRepository(llm, u"main"_s, damaged);
         }},
        {"a file listed with another size",
         [](ModelManagerRun& t) {
             QMap<QString, FakeHub::RepoFile> damaged = t.files;
             // The listing says 10 bytes while the hub still holds 4096 bytes of content.
             damaged[u"model.safetensors"_s].listedSize = 10;
             t.hub.addRepository(llm, u"main"_s, damaged);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lists the intact files again, so a wrong digest or size from one case does not carry
        // over into the next.
        hub.addRepository(llm, u"main"_s, files);
        c.arrange(*this);
        texts.clear();
        // The log capture spans the whole test, so each case compares against the count it started
        // with.
        const int before = logCount(u"Model download attempt"_s);
        auto m = makeManager();
        m->startDownload(catalogueModel(llm));
        runTask(ModelDownloadTask::wait(m->downloadTasks().value(llm)));

        EXPECT_EQ(m->downloadFailures().value(llm), ModelDownloadFailure::failed());
        EXPECT_EQ(m->downloadProgress().value(llm), u"Download failed. Please try again."_s);
        EXPECT_FALSE(texts.contains(u"Retrying in 2s..."_s));
        EXPECT_EQ(logCount(u"Model download attempt"_s) - before, 1);
        EXPECT_EQ(downloader->calls.load(), 1);
        expectNoRunState(*m);
        // A new downloader starts its call counter afresh, which keeps the expected 1 valid per
        // case. The next makeManager gives it its script.
        downloader = std::make_shared<ScriptedDownloader>();
    }
}

TEST_F(ModelManagerRun, CancellingDuringAPauseEndsTheSleepAndTheCancelDecides) {
    stallWeights(-1);
    auto m = makeManager();
    m->startDownload(catalogueModel(llm));
    const auto task = m->downloadTasks().value(llm);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));

    m->cancelDownload(llm);
    // Checked before the task has been waited for: cancelDownload itself sets the text and clears
    // the run state, without waiting for the coroutine to unwind.
    EXPECT_EQ(m->downloadProgress().value(llm), u"Cancelled"_s);
    expectNoRunState(*m);
    // The clock is not advanced here, so the task can end only because the cancellation wakes the
    // sleeper.
    runTask(ModelDownloadTask::wait(task));
    EXPECT_EQ(clock.sleeperCount(), 0);
    EXPECT_EQ(logCount(u"Download cancelled by user: "_s + llm), 1);
    // Checked a second time because the old run has now finished and must not have replaced the
    // text with a retry or failure message.
    EXPECT_EQ(m->downloadProgress().value(llm), u"Cancelled"_s);
    EXPECT_FALSE(m->downloadFailures().contains(llm));
    EXPECT_EQ(downloader->calls.load(), 1);
}

TEST_F(ModelManagerRun, ARestartAfterACancelIsNeverTouchedByTheOldRun) {
    // Has to come before makeManager, which copies the value.
    stallTimeout = 60s;  // the first request hangs until the cancel
    stallWeights(-1);
    auto m = makeManager();
    m->startDownload(catalogueModel(llm));
    const auto old = m->downloadTasks().value(llm);
    // Once the weights request has arrived, the cancel hits a transfer in progress and not a run
    // that is still preparing.
    ASSERT_TRUE(waitUntil([&] { return hub.count(weights) == 1; }));

    m->cancelDownload(llm);
    // Replaced before the restart, so the second run gets the complete file while the first one is
    // still tied to its hanging answer.
    hub.answer(weights, FakeHub::Answer(200, files[u"model.safetensors"_s].content));
    m->startDownload(catalogueModel(llm));
    const auto restarted = m->downloadTasks().value(llm);
    const QUuid attempt = m->downloadAttempts().value(llm);
    // Drops the "Cancelled" text of the cancel above; if that text turns up again later, it came
    // from the old run.
    texts.clear();
    runTask(ModelDownloadTask::wait(old));
    // The attempt id tells the two runs of the same model apart. Were the old run to clean up by
    // model name alone, it would remove the entries of the new one here.
    EXPECT_EQ(m->downloadAttempts().value(llm), attempt);
    EXPECT_TRUE(m->downloadingModels().contains(llm));
    runTask(ModelDownloadTask::wait(restarted));

    EXPECT_EQ(logCount(u"Download cancelled by user: "_s + llm), 1);
    EXPECT_FALSE(texts.contains(u"Cancelled"_s)) << texts.join(u" | "_s).toStdString();
    EXPECT_EQ(m->downloadProgress().value(llm), u"Downloaded"_s);
    EXPECT_TRUE(m->downloadedModels().contains(llm));
    expectNoRunState(*m);
}

TEST_F(ModelManagerRun, AReportAfterTheSuccessStepChangesNothing) {
    auto m = makeManager();
    m->startDownload(catalogueModel(llm));
    runTask(ModelDownloadTask::wait(m->downloadTasks().value(llm)));
    ASSERT_EQ(m->downloadProgress().value(llm), u"Downloaded"_s);

    // Calls the callback of the finished run. If the report were accepted, the text would go back
    // to 50% and the fraction would reappear.
    downloader->progress()(1, 2, 0.5);
    // Several rounds of the event loop give a queued report the chance to arrive; without them the
    // checks could pass simply because nothing had been delivered yet.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(m->downloadProgress().value(llm), u"Downloaded"_s);
    EXPECT_FALSE(m->downloadProgressFraction().contains(llm));
    EXPECT_TRUE(m->downloadedModels().contains(llm));
}

TEST(ModelManagerProgress, ReportsBecomePercentSizeAndRemainingTime) {
    QTemporaryDir root;
    ManualAsyncClock clock;
    auto downloader = std::make_shared<ScriptedDownloader>();
    ModelManager::Setup setup;
    setup.locations = temporaryLocations(root.path());
    setup.downloader = downloader;
    setup.diarizationProbe = [] { return false; };
    setup.clock = clock.clock();
    // Declared after the folder, the clock and the downloader, so it is destroyed before them.
    ModelManager m(std::move(setup));
    const QString turbo = u"openai_whisper-large-v3_turbo"_s;
    m.startDownload(catalogueModel(turbo));
    ASSERT_TRUE(waitUntil([&] { return downloader->progress() != nullptr; }));
    // The clock has not moved since the download started, so this is also the zero point of the
    // elapsed time used for the estimates.
    const AsyncClock::time_point start = clock.now();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const qint64 MiB = 1048576;

    struct Case {
        const char* name;
        // Seconds since the start, not since the previous case. The values must not decrease, as
        // the clock is moved forward by the difference.
        int atSeconds;
        std::optional<qint64> completed, total;
        double fraction;
        QString text;
        double storedFraction;
        // Empty means that no estimate may be stored at all, which differs from an estimate kept
        // from an earlier case.
        std::optional<QString> eta;
    };
    // Uses the same formatter as the expected display, so the check does not depend on how byte
    // counts are written.
    const QString exact = u"Downloading 50% — "_s + formattedByteCount(500 * MiB) + u" / "_s + formattedByteCount(1000 * MiB);
    // The cases share one download and build on each other, so their order matters. The estimates
    // fit elapsed * (1 - f) / f: 10 s at 0.021 gives about 466 s, cut to 7 minutes; 30 s at 0.5
    // gives 30 s; 1000 s at 0.5 gives 1000 s, cut to 16 minutes. At 0.1 it would be 9000 s, which
    // is out of range, so the earlier text stays.
    const std::vector<Case> cases{
        {"no counts: the catalogue size", 0, {}, {}, 0.42, u"Downloading 42% — ~1.5 GB"_s, 0.42, {}},
        {"0.02 writes no estimate", 10, {}, {}, 0.02, u"Downloading 2% — ~1.5 GB"_s, 0.02, {}},
        {"just above 0.02 after 10 s", 10, {}, {}, 0.021, u"Downloading 2% — ~1.5 GB"_s, 0.021, u"~7 min remaining"_s},
        {"half after 30 s", 30, {}, {}, 0.5, u"Downloading 50% — ~1.5 GB"_s, 0.5, u"Less than a minute remaining"_s},
        {"an estimate out of range keeps the old one", 1000, {}, {}, 0.1, u"Downloading 10% — ~1.5 GB"_s, 0.1,
         u"Less than a minute remaining"_s},
        {"byte counts above 1000", 1000, 500 * MiB, 1000 * MiB, 0.5, exact, 0.5, u"~16 min remaining"_s},
        {"a total of 1000 shows the size", 1000, 500, 1000, 0.5, u"Downloading 50% — ~1.5 GB"_s, 0.5,
         u"~16 min remaining"_s},
        {"the percentage is truncated", 1000, {}, {}, 0.999, u"Downloading 99% — ~1.5 GB"_s, 0.999, u"Less than a minute remaining"_s},
        {"no number is dropped", 1000, {}, {}, nan, u"Downloading 99% — ~1.5 GB"_s, 0.999, u"Less than a minute remaining"_s},
        {"a percentage beyond any integer is dropped", 1000, {}, {}, 1e300, u"Downloading 99% — ~1.5 GB"_s, 0.999,
         u"Less than a minute remaining"_s},
        {"a fraction above 1 is kept as reported", 1000, {}, {}, 1.2, u"Downloading 120% — ~1.5 GB"_s, 1.2,
         u"Less than a minute remaining"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(start + std::chrono::seconds(c.atSeconds) - clock.now());
        downloader->progress()(c.completed, c.total, c.fraction);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(m.downloadProgress().value(turbo), c.text);
        // The fraction is stored as reported and not rounded to the percentage: 0.021 shows as 2%
        // but stays 0.021. For the dropped reports the 0.999 of the earlier case must still be
        // there.
        EXPECT_EQ(m.downloadProgressFraction().value(turbo), c.storedFraction);
        if (c.eta)
            EXPECT_EQ(m.downloadETAString().value(turbo), *c.eta);
        else
            EXPECT_FALSE(m.downloadETAString().contains(turbo));
    }

    const QString parakeet = u"parakeet-tdt-0.6b-v3"_s;
    m.startDownload(catalogueModel(parakeet));
    ASSERT_TRUE(waitUntil([&] { return downloader->calls.load() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return downloader->progress() != nullptr; }));
    const QString before = m.downloadProgress().value(parakeet);
    // The callback may still be the one of the first download, so the report is repeated until the
    // text of the second model changes. A report that reaches the first model leaves this text
    // alone.
    ASSERT_TRUE(waitUntil([&] {
        downloader->progress()(std::nullopt, std::nullopt, 0.3);
        QCoreApplication::processEvents();
        return m.downloadProgress().value(parakeet) != before;
    }));
    EXPECT_EQ(m.downloadProgress().value(parakeet), u"Downloading 30% — ~681 MB"_s);
    // Both downloads are still open at this point, so they are cancelled and their tasks must
    // disappear before the manager goes out of scope.
    m.cancelDownload(turbo);
    m.cancelDownload(parakeet);
    EXPECT_TRUE(waitUntil([&] { return m.downloadTasks().isEmpty(); }));
}
