// Starting a download: the checks in their order, the fields a start writes, observation,
// the failure texts and the suggested speech model.
#include "ModelManagerTestSupport.h"

#include "support/fakes/RunTask.h"

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 GiB = 1073741824;
const QString turbo = u"openai_whisper-large-v3_turbo"_s;  // 1.5 GB
const QString small = u"openai_whisper-small"_s;           // 0.5 GB
const QString parakeet = u"parakeet-tdt-0.6b-v3"_s;        // 681 MB

class ModelManagerStart : public ::testing::Test {
protected:
    std::unique_ptr<ModelManager> makeManager() {
        ModelManager::Setup setup;
        setup.locations = temporaryLocations(root.path());
        setup.downloader = downloader;
        setup.diarizationProbe = [] { return false; };
        setup.clock = clock.clock();
        return std::make_unique<ModelManager>(std::move(setup));
    }

    // Lets a download that waits for its cancellation end before the manager goes.
    static void cancelAll(ModelManager& m) {
        const auto tasks = m.downloadTasks();
        for (auto it = tasks.begin(); it != tasks.end(); ++it) {
            m.cancelDownload(it.key());
            runTask(ModelDownloadTask::wait(it.value()));
        }
    }

    QTemporaryDir root;
    ManualAsyncClock clock;
    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
};

// Reports the fraction for the model's running download and waits until it is applied.
void reportFraction(ModelManager& m, ScriptedDownloader& d, const QString& id, double fraction) {
    ASSERT_TRUE(waitUntil([&] { return d.progress() != nullptr; }));
    d.progress()(std::nullopt, std::nullopt, fraction);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return m.downloadProgress().value(id).startsWith(u"Downloading"_s); }));
}

}  // namespace

TEST_F(ModelManagerStart, NetworkThenDiskDecideWhetherADownloadStarts) {
    const qint64 turboNeed = qint64(1.5 * GiB);
    const qint64 smallWhole = qint64(0.5 * GiB);
    struct Case {
        const char* name;
        bool online;
        std::optional<QString> inFlight;  // a model already downloading
        std::optional<double> inFlightFraction;
        qint64 freeBytes;
        std::optional<ModelDownloadFailure> failure;  // none: the download starts
    };
    const ModelInfo custom = [] {
        ModelInfo m;
        m.id = u"someone/custom-model"_s;
        m.sizeGB = 4;
        m.category = ModelInfo::ModelCategory::llm;
        return m;
    }();
    const std::vector<Case> cases{
        {"exactly the need starts", true, {}, {}, turboNeed, {}},
        {"one byte less is refused", true, {}, {}, turboNeed - 1, ModelDownloadFailure::insufficientDiskSpace(1.5)},
        {"offline is told first", false, {}, {}, std::numeric_limits<qint64>::max(), ModelDownloadFailure::noInternet()},
        {"offline with a full disk is told about the network", false, {}, {}, 0, ModelDownloadFailure::noInternet()},
        {"a download at 0.5 reserves half", true, small, 0.5, turboNeed + smallWhole / 2, {}},
        {"a download at 0.5 reserves no less", true, small, 0.5, turboNeed + smallWhole / 2 - 1,
         ModelDownloadFailure::insufficientDiskSpace(1.5)},
        {"a fraction above 1 reserves nothing", true, small, 1.2, turboNeed, {}},
        {"a negative fraction reserves everything", true, small, -0.1, turboNeed + smallWhole - 1,
         ModelDownloadFailure::insufficientDiskSpace(1.5)},
        {"a download that reported nothing reserves everything", true, small, {}, turboNeed + smallWhole - 1,
         ModelDownloadFailure::insufficientDiskSpace(1.5)},
        {"a model outside the catalogue reserves nothing", true, custom.id, {}, turboNeed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        downloader = std::make_shared<ScriptedDownloader>();
        auto m = makeManager();
        if (c.inFlight) {
            m->startDownload(*c.inFlight == custom.id ? custom : catalogueModel(*c.inFlight));
            ASSERT_TRUE(m->downloadingModels().contains(*c.inFlight));
            if (c.inFlightFraction) reportFraction(*m, *downloader, *c.inFlight, *c.inFlightFraction);
        }
        downloader->online = c.online;
        downloader->freeBytes = c.freeBytes;
        m->recordFailure(turbo, ModelDownloadFailure::failed());  // an earlier failure

        m->startDownload(catalogueModel(turbo));

        if (c.failure) {
            ASSERT_TRUE(m->downloadFailures().contains(turbo));
            EXPECT_EQ(m->downloadFailures().value(turbo), *c.failure);
            EXPECT_EQ(m->downloadProgress().value(turbo), c.failure->message());
            EXPECT_FALSE(m->downloadingModels().contains(turbo));
            EXPECT_FALSE(m->downloadTasks().contains(turbo));
            EXPECT_FALSE(m->downloadAttempts().contains(turbo));
        } else {
            EXPECT_TRUE(m->downloadingModels().contains(turbo));
            EXPECT_FALSE(m->downloadFailures().contains(turbo));
            EXPECT_EQ(m->downloadProgress().value(turbo), u"Preparing download (~1.5 GB)..."_s);
        }
        cancelAll(*m);
    }
}

TEST_F(ModelManagerStart, AStartWritesEveryFieldOfTheDownloadBeforeItRuns) {
    auto m = makeManager();
    m->recordFailure(parakeet, ModelDownloadFailure::network());
    QSignalSpy tasks(m.get(), &ModelManager::downloadTasksChanged);
    m->startDownload(catalogueModel(parakeet));
    EXPECT_TRUE(m->downloadingModels().contains(parakeet));
    // Written in GB with one digit, also below 1 GB.
    EXPECT_EQ(m->downloadProgress().value(parakeet), u"Preparing download (~0.7 GB)..."_s);
    EXPECT_EQ(m->downloadProgressFraction().value(parakeet, -1), 0.0);
    EXPECT_EQ(m->downloadStartTimes().value(parakeet), clock.now());
    EXPECT_FALSE(m->downloadETAString().contains(parakeet));
    EXPECT_FALSE(m->downloadAttempts().value(parakeet).isNull());
    ASSERT_TRUE(m->downloadTasks().contains(parakeet));
    EXPECT_FALSE(m->downloadTasks().value(parakeet)->isFinished());
    EXPECT_FALSE(m->downloadFailures().contains(parakeet));
    EXPECT_EQ(tasks.count(), 1);
    cancelAll(*m);
}

TEST_F(ModelManagerStart, IgnoredStartsChangeNothing) {
    auto m = makeManager();
    m->startDownload(catalogueModel(small));
    const QUuid attempt = m->downloadAttempts().value(small);
    m->recordFailure(small, ModelDownloadFailure::network());
    QSignalSpy progress(m.get(), &ModelManager::downloadProgressChanged);
    QSignalSpy failures(m.get(), &ModelManager::downloadFailuresChanged);

    m->startDownload(catalogueModel(small));  // already downloading
    m->setIsLoadingModel([](const QString& id) { return id == u"mlx-community/Qwen3.5-2B-4bit"_s; });
    m->recordFailure(u"mlx-community/Qwen3.5-2B-4bit"_s, ModelDownloadFailure::failed());
    progress.clear();
    failures.clear();
    m->startDownload(catalogueModel(u"mlx-community/Qwen3.5-2B-4bit"_s));  // the language model being loaded

    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(failures.count(), 0);
    EXPECT_EQ(m->downloadAttempts().value(small), attempt);
    EXPECT_EQ(m->downloadFailures().value(small), ModelDownloadFailure::network());
    EXPECT_FALSE(m->downloadingModels().contains(u"mlx-community/Qwen3.5-2B-4bit"_s));
    EXPECT_LE(downloader->calls.load(), 1);
    cancelAll(*m);
}

TEST_F(ModelManagerStart, BeforeConnectingTheHooksAnswerFalseAndEveryAssignmentNotifies) {
    auto m = makeManager();
    EXPECT_FALSE(m->isLoadingModel(small));
    EXPECT_FALSE(m->parakeetFellBackToWhisper());
    EXPECT_FALSE(m->speechModelLoadFailed());
    QSignalSpy loading(m.get(), &ModelManager::isLoadingModelChanged);
    QSignalSpy fellBack(m.get(), &ModelManager::parakeetFellBackToWhisperChanged);
    m->setIsLoadingModel([](const QString&) { return false; });
    m->setIsLoadingModel([](const QString&) { return false; });
    m->setParakeetFellBackToWhisper([] { return true; });
    EXPECT_EQ(loading.count(), 2);
    EXPECT_EQ(fellBack.count(), 1);
    EXPECT_TRUE(m->parakeetFellBackToWhisper());
}

TEST_F(ModelManagerStart, AnEqualWholeValueNotifiesNobodyWhileAnEntryChangeAlwaysDoes) {
    auto m = makeManager();
    QSignalSpy downloaded(m.get(), &ModelManager::downloadedModelsChanged);
    QSignalSpy incomplete(m.get(), &ModelManager::incompleteModelsChanged);
    m->refreshDownloadedModels(false);  // nothing changed on disk
    EXPECT_EQ(downloaded.count(), 0);
    EXPECT_EQ(incomplete.count(), 0);

    QSignalSpy downloading(m.get(), &ModelManager::downloadingModelsChanged);
    QSignalSpy progress(m.get(), &ModelManager::downloadProgressChanged);
    m->cancelDownload(small);  // not downloading: the entries change all the same
    EXPECT_EQ(downloading.count(), 1);
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(m->downloadProgress().value(small), u"Cancelled"_s);
    EXPECT_TRUE(m->downloadFailures().isEmpty());
}

TEST_F(ModelManagerStart, ReservedBytesTruncateEachProductInOrder) {
    const ModelInfo& s = catalogueModel(small);
    const ModelInfo& t = catalogueModel(turbo);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> smallFraction, turboFraction;
        qint64 expected;
    };
    const std::vector<Case> cases{
        {{}, {}, qint64(0.5 * GiB) + qint64(1.5 * GiB)},
        {0.5, 0.5, qint64(0.5 * 0.5 * GiB) + qint64(1.5 * 0.5 * GiB)},
        {nan, 1.2, qint64(0.5 * GiB)},
        {-0.1, 1.0, qint64(0.5 * GiB)},
        {0.3, {}, qint64(0.5 * (1 - 0.3) * double(GiB)) + qint64(1.5 * GiB)},
    };
    for (const Case& c : cases) {
        QHash<QString, double> fractions;
        if (c.smallFraction) fractions.insert(small, *c.smallFraction);
        if (c.turboFraction) fractions.insert(turbo, *c.turboFraction);
        EXPECT_EQ(ModelManager::reservedDownloadBytes({s, t}, fractions), c.expected);
    }
}

TEST_F(ModelManagerStart, FailureTextsFollowTheLocaleAtTheTimeOfTheCall) {
    EXPECT_EQ(ModelDownloadFailure::insufficientDiskSpace(1.5).message(), u"Error: Insufficient disk space (1.5 GB required)"_s);
    EXPECT_EQ(ModelDownloadFailure::insufficientDiskSpace(5.57).message(), u"Error: Insufficient disk space (5.6 GB required)"_s);
    EXPECT_EQ(ModelDownloadFailure::insufficientDiskSpace(3).message(), u"Error: Insufficient disk space (3.0 GB required)"_s);
    EXPECT_EQ(ModelDownloadFailure::noInternet().message(),
              u"Error: No internet connection. Connect to the internet and try again."_s);
    EXPECT_EQ(ModelDownloadFailure::network().message(), u"A network error occurred. Check your connection and try again."_s);
    EXPECT_EQ(ModelDownloadFailure::failed().message(), u"Download failed. Please try again."_s);
    EXPECT_FALSE(ModelDownloadFailure::insufficientDiskSpace(1.5) == ModelDownloadFailure::insufficientDiskSpace(1.6));
    EXPECT_FALSE(ModelDownloadFailure::network() == ModelDownloadFailure::failed());

    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString comma = ModelDownloadFailure::insufficientDiskSpace(1.5).message();
    QLocale::setDefault(before);
    EXPECT_EQ(comma, u"Error: Insufficient disk space (1,5 GB required)"_s);
}

TEST_F(ModelManagerStart, DownloadAndWaitWaitsForTheRunningDownload) {
    auto m = makeManager();
    downloader->freeBytes = 0;
    EXPECT_FALSE(runTask(m->downloadAndWait(catalogueModel(small))));  // refused: no task, false at once
    downloader->freeBytes = std::numeric_limits<qint64>::max();
    downloader->script = [](ModelInfo, ModelDownloadProgress, CancellationToken) -> QCoro::Task<void> { co_return; };
    m->startDownload(catalogueModel(small));
    EXPECT_TRUE(runTask(m->downloadAndWait(catalogueModel(small))));  // the running one
    EXPECT_TRUE(m->downloadedModels().contains(small));
    EXPECT_EQ(m->downloadProgress().value(small), u"Downloaded"_s);
    EXPECT_EQ(downloader->calls.load(), 1);
}

TEST(ModelManagerSuggestion, TheSpeechModelFollowsMemoryAndLanguage) {
    EXPECT_EQ(ModelManager::suggestedSpeechModel(8, false).id, small);
    EXPECT_EQ(ModelManager::suggestedSpeechModel(9, false).id, turbo);
    EXPECT_EQ(ModelManager::suggestedSpeechModel(16, false).id, turbo);
    EXPECT_EQ(ModelManager::suggestedSpeechModel(4, true).id, parakeet);
    EXPECT_EQ(ModelManager::suggestedSpeechModel(64, true).id, parakeet);
}

TEST(ModelManagerEta, RemainingTimeHasThreeForms) {
    EXPECT_EQ(ModelManager::etaText(59.9), u"Less than a minute remaining"_s);
    EXPECT_EQ(ModelManager::etaText(60), u"~1 min remaining"_s);
    EXPECT_EQ(ModelManager::etaText(3599), u"~59 min remaining"_s);
    EXPECT_EQ(ModelManager::etaText(3600), u"~1h 0m remaining"_s);
    EXPECT_EQ(ModelManager::etaText(7199), u"~1h 59m remaining"_s);
}
