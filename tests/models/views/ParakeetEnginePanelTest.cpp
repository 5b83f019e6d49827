// The fast engine's card over a model manager in a temporary root whose download the test
// scripts: the one action of each state (download, cancel, delete), the badges, the
// progress block and the failure line, each following the manager.
#include "models/views/ParakeetEnginePanel.h"

#include "ModelViewsTestSupport.h"
#include "models/ModelManagerTestSupport.h"
#include "models/views/ModelRow.h"
#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "ui/AccessibleView.h"
#include "ui/StateBadge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString parakeet = u"parakeet-tdt-0.6b-v3"_s;

// Members are destroyed in reverse order, so the manager goes before the temporary folder it works
// in. The test keeps its own share of the downloader, which lets it change the script or the
// online flag after the manager has been built. Each test declares its panel after this object, so
// the panel is gone before the manager it refers to.
struct Panel {
    QTemporaryDir root;
    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
    std::unique_ptr<ModelManager> manager;

    Panel() {
        ModelManager::Setup setup;
        setup.locations = temporaryLocations(root.path());
        setup.downloader = downloader;
        // The probe and the disk usage get fixed answers here, so no result depends on the machine
        // the tests run on.
        setup.diarizationProbe = [] { return false; };
        setup.computeDiskUsage = [](const QSet<QString>&) { return QString(); };
        manager = std::make_unique<ModelManager>(std::move(setup));
    }
    QString modelFile() const {
        // The path is the toolkit models folder, then a folder named after the model, then the
        // toolkit's file name. It has to be the place where the manager looks, or the check in
        // putModelOnDisk fails.
        return manager->locations().toolkitModelsFolder + u'/' + parakeet + u'/' + CpuParakeetToolkit::fileName();
    }
    void putModelOnDisk() {
        writeModelFile(modelFile());
        // The file was written without the manager's knowledge, so it has to look again before it
        // lists the model. A failed ASSERT in this helper leaves only the helper; the calling test
        // goes on with the failure recorded.
        manager->refreshDownloadedModels(false);
        ASSERT_TRUE(manager->downloadedModels().contains(parakeet));
    }
};

// Lets a rebuilt panel drop its old content, as the event loop would.
void settle() {
    // The order matters: the first call delivers pending events, during which a rebuild may
    // schedule old widgets for deletion, and the second carries the deletions out. processEvents
    // alone does not run deferred deletes here, so findChild could still return a widget of the
    // old content.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList controls(const QWidget& panel) { return controlNames(panel); }

// The names come out in the fixed order of this array, not in the order of the layout, so expected
// lists follow it as well. findChild ignores visibility: a badge counts as soon as it exists in
// the panel.
QStringList badges(const QWidget& panel) {
    QStringList names;
    for (const char* name : {"suggestedBadge", "downloadedBadge", "inUseBadge"})
        if (panel.findChild<StateBadge*>(QLatin1String(name))) names << QLatin1String(name);
    return names;
}

// What is shown under the main line: the failure's text, "progress", or nothing.
QString lineUnderTheRow(const QWidget& panel) {
    // The failure is looked for first. If a panel held both a failure line and a progress block,
    // the failure's text would be returned, so a result of "progress" also proves that no failure
    // line exists.
    if (auto* failure = panel.findChild<QWidget*>(u"failureText"_s)) {
        QStringList texts;
        // The text may be spread over several labels; joined with spaces they compare as one
        // sentence.
        for (const QLabel* l : failure->findChildren<QLabel*>()) texts << l->text();
        return texts.join(u' ');
    }
    return panel.findChild<QWidget*>(u"progressBlock"_s) ? u"progress"_s : QString();
}

// Clicks the panel's button of that name; a missing one fails the test, not the run.
void press(const QWidget& panel, const QString& name) {
    auto* button = panel.findChild<QAbstractButton*>(name);
    if (!button) {
        ADD_FAILURE() << "no " << name.toStdString();
        return;
    }
    button->click();
}

AccessibleFacts facts(const QWidget* w) {
    // The cast goes from the widget to an interface it may also implement. A null pointer stays
    // null through dynamic_cast, so a widget that findChild did not find ends in a recorded
    // failure and empty facts, not in a crash.
    const auto* view = dynamic_cast<const AccessibleView*>(w);
    if (!view) {
        ADD_FAILURE() << "no accessible view";
        return {};
    }
    return view->accessibleFacts();
}

// Both parameters are taken by value, so the coroutine keeps its own copies while it is suspended.
// It reports 0.42 once, waits for the cancellation and then throws, so this download can end only
// as a cancelled one.
QCoro::Task<void> reportThenWait(ModelDownloadProgress progress, CancellationToken token) {
    progress(std::nullopt, std::nullopt, 0.42);
    co_await token.cancelled();
    throw CancellationError();
}

}  // namespace

TEST(ParakeetEnginePanel, DownloadThenCancelFollowTheManager) {
    Panel p;
    ParakeetEnginePanel panel(*p.manager, true, false);
    EXPECT_EQ(controls(panel), QStringList{u"downloadButton"_s});
    // The panel is built as active, yet shows no badge: being in use is marked only when the model
    // is on disk, as the next test shows.
    EXPECT_TRUE(badges(panel).isEmpty());
    EXPECT_EQ(lineUnderTheRow(panel), QString());
    const AccessibleFacts download = facts(panel.findChild<QWidget*>(u"downloadButton"_s));
    EXPECT_EQ(download.name, u"Download Parakeet TDT v3"_s);
    EXPECT_EQ(download.description, ModelRow::sizeText(ParakeetEnginePanel::model().sizeGB) + u" download"_s);

    // The download holds until it is cancelled; the manager's preparing text has no percentage.
    press(panel, u"downloadButton"_s);
    settle();
    ASSERT_TRUE(p.manager->downloadingModels().contains(parakeet));
    EXPECT_EQ(controls(panel), (QStringList{u"cancelButton"_s, u"downloadingSymbol"_s}));
    EXPECT_EQ(facts(panel.findChild<QWidget*>(u"cancelButton"_s)).name, u"Cancel download of Parakeet TDT v3"_s);
    EXPECT_EQ(facts(panel.findChild<QWidget*>(u"downloadingSymbol"_s)).name, u"Downloading"_s);
    EXPECT_EQ(lineUnderTheRow(panel), u"progress"_s);
    EXPECT_TRUE(panel.findChild<QWidget*>(u"progressSpinner"_s)) << "no percentage: the small indicator";
    EXPECT_FALSE(panel.findChild<QProgressBar*>(u"progressBar"_s));
    EXPECT_EQ(panel.findChild<QLabel*>(u"progressText"_s)->text(), p.manager->downloadProgress().value(parakeet));

    p.manager->cancelDownload(parakeet);
    // Cancelling is a request; the download leaves the manager's set when its task has ended,
    // hence the wait before the panel is checked.
    ASSERT_TRUE(waitUntil([&] { return !p.manager->downloadingModels().contains(parakeet); }));
    settle();
    EXPECT_EQ(controls(panel), QStringList{u"downloadButton"_s});
    EXPECT_EQ(lineUnderTheRow(panel), QString()) << "a cancelled download records no failure";

    // A reported percentage gives the bar, and the panel's Cancel ends the download.
    p.downloader->script = [](ModelInfo, ModelDownloadProgress progress, CancellationToken token) {
        return reportThenWait(std::move(progress), std::move(token));
    };
    press(panel, u"downloadButton"_s);
    ASSERT_TRUE(waitUntil([&] { return p.manager->downloadProgress().value(parakeet).contains(u"42%"_s); }));
    settle();
    auto* bar = panel.findChild<QProgressBar*>(u"progressBar"_s);
    ASSERT_TRUE(bar);
    // The exact comparison holds for a bar counting in whole steps: 42 / 100 and 420 / 1000 both
    // round to the same double as the literal 0.42.
    EXPECT_EQ(double(bar->value()) / bar->maximum(), 0.42);
    EXPECT_EQ(bar->accessibleName(), u"Parakeet TDT v3 download progress"_s);
    EXPECT_FALSE(panel.findChild<QWidget*>(u"progressSpinner"_s));
    press(panel, u"cancelButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !p.manager->downloadingModels().contains(parakeet); }));
    settle();
    EXPECT_EQ(controls(panel), QStringList{u"downloadButton"_s});
}

TEST(ParakeetEnginePanel, DeleteIsDisabledWhileTheModelIsActive) {
    Panel p;
    p.putModelOnDisk();
    // The model is on disk before the panel is built, so this checks the state read at
    // construction, not one that follows a signal.
    ParakeetEnginePanel panel(*p.manager, true, false);
    EXPECT_EQ(controls(panel), QStringList{u"deleteButton"_s});
    EXPECT_EQ(badges(panel), (QStringList{u"downloadedBadge"_s, u"inUseBadge"_s}));
    auto* remove = panel.findChild<QAbstractButton*>(u"deleteButton"_s);
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(facts(remove).name, u"Delete Parakeet TDT v3"_s);
    EXPECT_EQ(facts(remove).description, u"Cannot delete the active model"_s);
    // QAbstractButton::click does nothing on a disabled button, so the file must still be there
    // afterwards.
    remove->click();
    settle();
    EXPECT_TRUE(QFile::exists(p.modelFile())) << "a disabled button deletes nothing";

    // After a fall-back to Whisper the model is not in use: it may go.
    panel.setActive(false);
    settle();
    EXPECT_EQ(badges(panel), QStringList{u"downloadedBadge"_s});
    // The button is looked up again because the change of state may have replaced it, and settle
    // would then have deleted the old one.
    remove = panel.findChild<QAbstractButton*>(u"deleteButton"_s);
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(facts(remove).description, QString()) << "nothing read after the name";
    remove->click();
    ASSERT_TRUE(waitUntil([&] { return !p.manager->downloadedModels().contains(parakeet); }));
    settle();
    EXPECT_FALSE(QFile::exists(p.modelFile()));
    EXPECT_EQ(controls(panel), QStringList{u"downloadButton"_s});
    EXPECT_TRUE(badges(panel).isEmpty());
}

TEST(ParakeetEnginePanel, BadgesAndTheCancelControlWhileDownloadingAModelOnDisk) {
    Panel p;
    p.putModelOnDisk();
    ParakeetEnginePanel suggested(*p.manager, true, true);
    auto* badge = suggested.findChild<StateBadge*>(u"suggestedBadge"_s);
    ASSERT_TRUE(badge);
    // The label is empty unless the caller passes one; the shown text then falls back to the
    // default for that kind of badge. The second panel passes its own text and shows that instead.
    EXPECT_EQ(badge->label(), std::nullopt) << "the badge's own wording";
    EXPECT_EQ(badge->shownText(), StateBadge::defaultLabel(StateBadge::Kind::suggested));
    ParakeetEnginePanel labelled(*p.manager, true, true, u"Best for German"_s);
    EXPECT_EQ(labelled.findChild<StateBadge*>(u"suggestedBadge"_s)->shownText(), u"Best for German"_s);

    // A download of the model already on disk: Cancel wins, the badges stay.
    p.manager->startDownload(ParakeetEnginePanel::model());
    // The download was started through the manager because a panel whose model is on disk offers
    // Delete and has no download button to press.
    settle();
    ASSERT_TRUE(p.manager->downloadingModels().contains(parakeet));
    EXPECT_EQ(controls(suggested), (QStringList{u"cancelButton"_s, u"downloadingSymbol"_s}));
    EXPECT_EQ(badges(suggested), (QStringList{u"suggestedBadge"_s, u"downloadedBadge"_s, u"inUseBadge"_s}));
    // The download is ended within the test, so none is still waiting when the panels and the
    // manager are destroyed.
    p.manager->cancelDownload(parakeet);
    ASSERT_TRUE(waitUntil([&] { return !p.manager->downloadingModels().contains(parakeet); }));
}

TEST(ParakeetEnginePanel, AFailureShowsUnderTheDownloadButtonUntilANewDownloadRuns) {
    Panel p;
    ParakeetEnginePanel panel(*p.manager, true, false);
    struct Case {
        ModelDownloadFailure failure;
        QString text;
    };
    const Case cases[] = {
        {ModelDownloadFailure::insufficientDiskSpace(0.7), u"Error: Insufficient disk space (0.7 GB required)"_s},
        {ModelDownloadFailure::noInternet(), u"Error: No internet connection. Connect to the internet and try again."_s},
        {ModelDownloadFailure::network(), u"A network error occurred. Check your connection and try again."_s},
        {ModelDownloadFailure::failed(), u"Download failed. Please try again."_s},
    };
    // Each round records a new failure over the last one. The comparison is with the whole text
    // under the row, so a line left from the round before would fail it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        p.manager->recordFailure(parakeet, c.failure);
        settle();
        EXPECT_EQ(controls(panel), QStringList{u"downloadButton"_s});
        EXPECT_EQ(lineUnderTheRow(panel), c.text);
    }

    // The refusals are recorded by the manager and shown the same way.
    p.downloader->online = false;
    // Being offline refuses the download at the start: the line matches the one for a recorded
    // noInternet failure.
    press(panel, u"downloadButton"_s);
    settle();
    EXPECT_EQ(lineUnderTheRow(panel), u"Error: No internet connection. Connect to the internet and try again."_s);

    p.downloader->online = true;
    press(panel, u"downloadButton"_s);
    settle();
    ASSERT_TRUE(p.manager->downloadingModels().contains(parakeet));
    EXPECT_EQ(lineUnderTheRow(panel), u"progress"_s) << "the failure line gives way to the progress block";

    // While a download runs, a failure recorded for the model stays hidden.
    p.manager->recordFailure(parakeet, ModelDownloadFailure::network());
    settle();
    // The failure was recorded while the download was held, so the progress block must win over it
    // until the download ends.
    EXPECT_EQ(lineUnderTheRow(panel), u"progress"_s);
    p.manager->cancelDownload(parakeet);
    ASSERT_TRUE(waitUntil([&] { return !p.manager->downloadingModels().contains(parakeet); }));
}
