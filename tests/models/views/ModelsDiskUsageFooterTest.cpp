// The disk-usage footer over a manager in a temporary root: the usage text before and
// after the first measurement, Refresh (re-reads the sets, never "Calculating..." again)
// and the optional Manage button.
#include "models/views/ModelsDiskUsageFooter.h"

#include "models/ModelLocations.h"
#include "models/ModelManager.h"
#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace mb;
using namespace Qt::Literals::StringLiterals;

namespace {

// Disk measurements that end only when the test lets them, each with its own answer.
struct HeldMeasurements {
    std::mutex mutex;
    std::condition_variable cv;
    // Numbers of the measurements allowed to end, guarded by the mutex. A number stays in the set,
    // so releasing it before its measurement starts waiting is not lost.
    std::set<int> open;
    // Atomic because measurements count themselves on their own thread while the test reads the
    // value without the mutex.
    std::atomic<int> calls{0};
    void release(int n) {
        {
            std::lock_guard lock(mutex);
            open.insert(n);
        }
        // Wakes all waiters, since each waits for a different number and waking a single one might
        // pick the wrong measurement.
        cv.notify_all();
    }
    ~HeldMeasurements() {
        for (int n = 1; n <= 64; ++n) release(n);
    }
};

// Members are destroyed in reverse order, so the manager goes first, while the folder still
// exists. The destructor's body runs before that and releases the held measurements, so none is
// left waiting while the manager is torn down.
struct Fixture {
    QTemporaryDir root;
    std::shared_ptr<HeldMeasurements> held = std::make_shared<HeldMeasurements>();
    std::unique_ptr<ModelManager> manager;
    Fixture() {
        ModelManager::Setup setup;
        setup.locations = ModelLocations::inHome(root.path() + u"/home"_s);
        setup.diarizationProbe = [] { return false; };
        // Captures its own shared_ptr, so the mutex and condition variable live as long as the
        // function does, even if the fixture is gone.
        setup.computeDiskUsage = [held = held](const QSet<QString>& ids) {
            // Numbers start at 1 in the order the measurements begin, and each answer carries its
            // number: the third one with one model on disk returns "300 MB (1 models)". The tests
            // can thus tell whose result is shown.
            const int n = ++held->calls;
            std::unique_lock lock(held->mutex);
            held->cv.wait(lock, [&] { return held->open.count(n) > 0; });
            return QStringLiteral("%1 MB (%2 models)").arg(n * 100).arg(ids.size());
        };
        manager = std::make_unique<ModelManager>(std::move(setup));
    }
    ~Fixture() {
        for (int n = 1; n <= 64; ++n) held->release(n);
    }
};

AccessibleFacts facts(const QWidget* w) { return dynamic_cast<const AccessibleView&>(*w).accessibleFacts(); }

}  // namespace

// Holds back each measurement so that the text can be checked while one is running, then lets two
// overlapping ones end in reverse order.
TEST(ModelsDiskUsageFooter, ShowsCalculatingThenTheSizeAndRefreshNeverGoesBack) {
    Fixture f;
    ModelsDiskUsageFooter footer(*f.manager);
    EXPECT_EQ(footer.shownUsage(), u"Models on this computer: Calculating..."_s);
    QStringList shown;
    QObject::connect(f.manager.get(), &ModelManager::cachedDiskUsageChanged, &footer,
                     [&] { shown << footer.shownUsage(); });
    // Creating the manager and footer is enough to start a measurement. How many have started is
    // read rather than assumed, and the later numbers count from there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.held->calls >= 1; }, 20000));
    const int first = f.held->calls;
    for (int n = 1; n <= first; ++n) f.held->release(n);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !footer.shownUsage().contains(u"Calculating"_s); }, 20000));

    // A model appears on disk: Refresh re-reads the sets at once and measures again, twice.
    const ModelInfo& small = [] () -> const ModelInfo& {
        for (const ModelInfo& m : ModelInfo::whisperModels())
            if (m.id == u"openai_whisper-small"_s) return m;
        return ModelInfo::whisperModels().front();
    }();
    const QString file = ModelManager::whisperVariantFolder(f.manager->locations().modelsBase, small.id) +
                         u"/ggml-small.bin"_s;
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // One byte is enough for the manager to count the model as downloaded. The file is closed
    // before Refresh, so the data is on disk when the folder is read.
    out.write("x");
    out.close();
    const QString before = footer.shownUsage();
    footer.refreshButton()->click();
    EXPECT_TRUE(f.manager->downloadedModels().contains(small.id)) << "the sets are read on the click";
    footer.refreshButton()->click();
    // Both clicks start a measurement of their own, even though the first is still held. Neither
    // has been released, so the shown text cannot have changed yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.held->calls == first + 2; }, 20000));
    EXPECT_EQ(footer.shownUsage(), before) << "the old text stays while measuring";
    // The newer measurement ends first. If one ran before the clicks, number 3 brings "300 MB (1
    // models)", then number 2 ends and its "200 MB (1 models)" is what stays.
    f.held->release(first + 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return footer.shownUsage() != before; }, 20000));
    f.held->release(first + 1);
    const QString last = u"Models on this computer: %1 MB (1 models)"_s.arg((first + 1) * 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return footer.shownUsage() == last; }, 20000)) << "the last to finish wins";
    for (const QString& s : shown) EXPECT_FALSE(s.contains(u"Calculating"_s)) << s.toStdString();
}

TEST(ModelsDiskUsageFooter, ManageOnlyWithItsActionAndTheButtonsSpeak) {
    Fixture f;
    {
        ModelsDiskUsageFooter footer(*f.manager);
        // Without an action the button is not created at all, rather than hidden, as the search by
        // name confirms.
        EXPECT_FALSE(footer.manageButton());
        EXPECT_FALSE(footer.findChild<QAbstractButton*>(u"manageModelsButton"_s));
        EXPECT_EQ(facts(footer.refreshButton()).name, u"Refresh disk usage"_s);
        EXPECT_EQ(footer.refreshButton()->text(), u"Refresh"_s);
    }
    int manages = 0;
    ModelsDiskUsageFooter footer(*f.manager, [&] { ++manages; });
    ASSERT_TRUE(footer.manageButton());
    EXPECT_EQ(footer.manageButton()->text(), u"Manage models…"_s);
    EXPECT_EQ(facts(footer.manageButton()).name, u"Manage models"_s);
    EXPECT_EQ(facts(footer.manageButton()).description, u"Opens the engine and model list"_s);
    footer.manageButton()->click();
    EXPECT_EQ(manages, 1);
    // The note row reads as the note alone.
    bool noteFound = false;
    for (QWidget* w : footer.findChildren<QWidget*>())
        if (auto* v = dynamic_cast<AccessibleView*>(w); v && v->accessibleFacts().role == QAccessible::StaticText) {
            // Applies to every child with the static text role, so a second such widget with
            // another name would fail here.
            EXPECT_EQ(v->accessibleFacts().name,
                      u"Models are cached locally. Switching models reloads automatically in the background."_s);
            noteFound = true;
        }
    // Without this the test would pass even if the loop met no static text at all.
    EXPECT_TRUE(noteFound);
}
