/*
 * Drives a model migration through scripted conditions and checks its outcome, the order of its
 * calls, its log lines and its waits between busy checks. A World holds flags for the disk and the
 * application and hands out a migration whose callbacks read and change those flags, so a step
 * such as a download is visible to the checks after it. A test sets the flags, runs the task to
 * its end and reads the World back. The last test puts a ModelManager on a temporary directory in
 * place of the flags and looks at real files and links.
 */
#include "sessions/DiarizationModelMigration.h"

#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"
#include "models/ModelManager.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace mb {
namespace {

using Action = DiarizationModelMigration::Action;
using Outcome = DiarizationModelMigration::Outcome;
using test::LogCapture;
using test::runTask;

// The disk and the application as a migration sees them, with every call recorded.
struct World {
    // The defaults describe the plain success path: old folder there, new model present, setting
    // on, application idle. A test names just the flags that differ.
    bool legacy = true;
    bool newModel = true;
    bool enabled = true;
    bool downloadResult = true;
    bool downloadInstalls = true;  // a successful download makes the probe succeed
    bool verifyThrows = false;
    bool removeThrows = false;
    int busyTests = 0;             // how many busy checks answer true; -1: always
    QStringList calls;
    // Seconds asked for by the pause callback, in order. The callback returns at once, so hours of
    // waiting cost no test time.
    std::vector<long> pauses;

    // The callbacks capture this, so the World must stay alive and in place for as long as the
    // returned migration is used. Flags changed later still take effect.
    DiarizationModelMigration migration() {
        DiarizationModelMigration m;
        m.legacyFolderExists = [this] { return legacy; };
        m.newModelAvailable = [this] { return newModel; };
        m.diarizationEnabled = [this] { return enabled; };
        m.download = [this]() -> QCoro::Task<bool> {
            calls << "download";
            // Setting newModel lets the probe after the download succeed. With downloadInstalls
            // false the download reports success but the probe still fails, which has to end as
            // downloadFailed.
            if (downloadResult && downloadInstalls) newModel = true;
            co_return downloadResult;
        };
        m.verify = [this]() -> QCoro::Task<void> {
            calls << "verify";
            if (verifyThrows) throw std::runtime_error("model did not load");
            co_return;
        };
        m.removeLegacy = [this] {
            calls << "remove";
            // Thrown before legacy is cleared, so a failed removal leaves the folder in place.
            if (removeThrows) throw std::runtime_error("permission denied");
            legacy = false;
        };
        // Counts down: with busyTests at 3 the first three checks answer true and the fourth
        // false. A negative count is not decremented, so the application stays busy for good.
        m.isBusy = [this] {
            if (busyTests < 0) return true;
            if (busyTests == 0) return false;
            --busyTests;
            return true;
        };
        m.pause = [this](std::chrono::seconds d) -> QCoro::Task<void> {
            pauses.push_back(long(d.count()));
            co_return;
        };
        m.downloadSizeGB = 0.0951;
        return m;
    }
};

TEST(DiarizationModelMigrationTest, RunsToItsOutcomes) {
    // A model already present is verified before the removal, while a fresh download has loaded it
    // and goes straight to the removal. Apart from the removal that throws, a case that does not
    // complete must not list "remove", since the old folder is the fallback until the new model
    // has proved itself.
    const struct {
        const char* name;
        World world;
        Outcome outcome;
        QStringList calls;
        const char* line;
    } cases[] = {
        {"no legacy folder", {.legacy = false}, Outcome::nothingToDo, {},
         "DiarizationModelMigration: legacy=false newAvailable=true enabled=true → none"},
        {"speaker labels off", {.enabled = false}, Outcome::nothingToDo, {}, "enabled=false → none"},
        {"model present: verify then remove", {}, Outcome::completed, {"verify", "remove"},
         "DiarizationModelMigration: Nemotron 3 Diarization loaded — legacy speaker-diarization folder removed"},
        {"model missing: download, no verify", {.newModel = false}, Outcome::completed, {"download", "remove"},
         "DiarizationModelMigration: the download already loaded Nemotron 3 Diarization — no verify load"},
        {"download fails", {.newModel = false, .downloadResult = false}, Outcome::downloadFailed, {"download"},
         "DiarizationModelMigration: download failed — keeping the legacy folder, retrying next launch"},
        {"probe still fails after the download", {.newModel = false, .downloadInstalls = false}, Outcome::downloadFailed,
         {"download"}, "download finished but the model probe still fails — keeping the legacy folder"},
        {"verify throws", {.verifyThrows = true}, Outcome::verifyFailed, {"verify"},
         "DiarizationModelMigration: prepareModels failed — keeping the legacy folder: model did not load"},
        {"removal throws", {.removeThrows = true}, Outcome::removeFailed, {"verify", "remove"},
         "DiarizationModelMigration: removing the legacy folder failed: permission denied"},
        {"busy forever", {.busyTests = -1}, Outcome::deferred, {},
         "DiarizationModelMigration: app stayed busy — deferring to the next launch"},
    };
    // Copied by value because a run changes its World and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Outcome got = runTask(c.world.migration().run());
        EXPECT_EQ(got, c.outcome);
        EXPECT_EQ(c.world.calls, c.calls);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)));
        // For a completed run the right-hand side is false, so removeLegacy must have cleared the
        // flag.
        EXPECT_EQ(c.world.legacy, c.outcome != Outcome::completed && c.world.legacy);
    }
}

TEST(DiarizationModelMigrationTest, DownloadLineNamesTheCatalogueSizeInWholeMegabytes) {
    World w;
    // A missing model forces the download path, where the size is logged.
    w.newModel = false;
    LogCapture log;
    runTask(w.migration().run());
    // 0.0951 GB x 1024 = 97.38
    EXPECT_TRUE(log.contains("downloading in the background (~97 MB)"));
}

TEST(DiarizationModelMigrationTest, BusyWaitsDoubleUpToAMinuteWithinTheBudget) {
    World always;
    always.busyTests = -1;
    const DiarizationModelMigration m = always.migration();
    EXPECT_FALSE(runTask(m.waitUntilIdle()));
    // Five doubling waits give 2 + 4 + 8 + 16 + 32 = 62 seconds, and the other 179 are 60 seconds
    // long: 62 + 179 x 60 = 10802. The size is asserted first because the next check reads seven
    // elements.
    ASSERT_EQ(always.pauses.size(), 184u);
    EXPECT_EQ(std::vector<long>(always.pauses.begin(), always.pauses.begin() + 7),
              (std::vector<long>{2, 4, 8, 16, 32, 60, 60}));
    long total = 0;
    for (long p : always.pauses) total += p;
    EXPECT_EQ(total, 10802);

    World three;
    // Three busy answers cost three waits; the fourth check finds the application idle and the run
    // goes on to complete.
    three.busyTests = 3;
    EXPECT_EQ(runTask(three.migration().run()), Outcome::completed);
    EXPECT_EQ(three.pauses, (std::vector<long>{2, 4, 8}));

    // An idle application is noticed before the first wait, so nothing is recorded.
    World idle;
    EXPECT_TRUE(runTask(idle.migration().waitUntilIdle()));
    EXPECT_TRUE(idle.pauses.empty());
}

TEST(DiarizationModelMigrationTest, LiveOperationsRemoveTheRetiredFolderOfTheModelManager) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ModelManager::Setup setup;
    // Keeps the folders of the manager inside the temporary directory, which is deleted at the end
    // of the test.
    setup.rootOverride = root.path();
    setup.diarizationProbe = [] { return true; };
    setup.computeDiskUsage = [](const QSet<QString>&) { return QStringLiteral("0 bytes"); };
    ModelManager manager(setup);
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    const QString legacy = manager.locations().retiredDiarizerFolder();
    ASSERT_TRUE(QDir().mkpath(legacy + "/inner"));
    ASSERT_TRUE(test::writeFile(legacy + "/inner/weights.bin", "old"));
    // Outside the models folder: a link in the retired folder must not take this with it.
    const QString outside = root.path() + "/outside.txt";
    ASSERT_TRUE(test::writeFile(outside, "keep"));
    ASSERT_TRUE(QFile::link(outside, legacy + "/link"));

    DiarizationModelMigration m = DiarizationModelMigration::live(manager, settings, [] { return false; });
    int verifies = 0;
    // Replaces the live verification, as there is no real model to load here; the other operations
    // stay as live() made them.
    m.verify = [&]() -> QCoro::Task<void> {
        ++verifies;
        co_return;
    };
    EXPECT_EQ(m.decide(), Action::verifyThenRemoveLegacy);
    EXPECT_EQ(runTask(m.run()), Outcome::completed);
    EXPECT_EQ(verifies, 1);
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_TRUE(QFileInfo::exists(outside));
    // The decision is taken afresh from the disk, so a second run after the removal finds nothing
    // to do.
    EXPECT_EQ(m.decide(), Action::none);
    EXPECT_EQ(runTask(m.run()), Outcome::nothingToDo);

    // The folder is put back so that the setting alone can explain Action::none. The last line
    // confirms this: with the default settings the same disk state still asks for the removal.
    ASSERT_TRUE(QDir().mkpath(legacy));
    InMemoryUserDefaults off(QJsonObject{{"diarizationEnabled", false}});
    AppSettings offSettings(off);
    EXPECT_EQ(DiarizationModelMigration::live(manager, offSettings, [] { return false; }).decide(), Action::none);
    EXPECT_EQ(m.decide(), Action::verifyThenRemoveLegacy);
}

}  // namespace
}  // namespace mb
