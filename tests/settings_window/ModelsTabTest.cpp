// The Speech & Text page over a model manager in a temporary root whose downloads the test
// scripts, clicked through the X server: automatic and manual setup, the language menu,
// downloads with progress, cancel, offline and disk-space refusals, the diarization row, the
// retired-model alert and the toast.
#include "ModelsTabTestSupport.h"

#include "menubar/ToastBanner.h"
#include "models/views/ModelListCard.h"
#include "models/views/ModelsDiskUsageFooter.h"
#include "models/views/ParakeetEnginePanel.h"
#include "settings_window/SessionNotesSection.h"
#include "speech/manager/SpeechEngineChoice.h"
#include "ui/ActivitySpinner.h"
#include "ui/CircularProgressIndicator.h"
#include "ui/CustomToggle.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Both support headers offer a one-argument wait; this one names its limit.
bool until(const std::function<bool()>& condition) { return mb::test::waitUntil(condition, 10000); }

// Rows and files are matched on these exact ids. `whisperFile()` gives `small` the file
// `ggml-small.bin` and every other id `ggml-large-v3-turbo.bin`, so a test that adds a third
// variant has to name its file itself.
const QString turbo = u"openai_whisper-large-v3_turbo"_s;
const QString small = u"openai_whisper-small"_s;

// The page in a scrolling window of its own, shown and active.
struct ShownPage {
    // `setWidget()` hands the tab to the scroll area, so `tab` is a plain pointer that must not be
    // deleted here and dies with `window`.
    QScrollArea window;
    ModelsTab* tab;
    // The tab is built on the page's settings and manager by reference, so the `ModelsPage` has to
    // be declared before the `ShownPage` and outlive it.
    ShownPage(ModelsPage& page, quint64 memoryGiB = 16) {
        tab = new ModelsTab(page.settings(), *page.manager, page.options(memoryGiB));
        window.setWidget(tab);
        window.setWidgetResizable(true);
        window.resize(760, 900);
        window.move(30, 30);
        window.show();
        // A fatal gtest assertion returns from its function and cannot stand in a constructor,
        // hence EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle(80);
    }
    // Finds a descendant by object name, or null when that part of the page is not built; the
    // tests read that null as "not shown". Look widgets up again after a state change instead of
    // keeping the pointer, since the page replaces them.
    template <class T = QWidget> T* find(const QString& name) const { return tab->findChild<T*>(name); }
    // Brings a widget into view and clicks it through the X server.
    void click(QWidget* w) {
        // The assertion leaves this helper but not the calling test, so a missing widget is
        // recorded as a failure and the test runs on to its next check.
        ASSERT_TRUE(w) << "nothing to click";
        // The click goes to a place on the screen, so a widget below the visible part has to be
        // scrolled in first, and the pause lets the scrolling take effect before its position is
        // used.
        window.ensureWidgetVisible(w, 20, 20);
        settle(40);
        realClick(w);
        settle(60);
    }
    // Returns the first row with this id that is not hidden, else null. `isVisible()` stays true
    // for a row that is merely scrolled out of view, so such a row is still found and `click()`
    // can bring it in.
    QWidget* whisperRow(const QString& id) const {
        for (ModelRow* row : tab->findChildren<ModelRow*>())
            if (row->inputs().model.id == id && row->isVisible()) return row;
        return nullptr;
    }
    // Resolves the row anew on each call, which makes it fit for polling conditions while rows
    // change. Null means either no such row or no such child in it, so a wait for null is also met
    // when the row itself is gone.
    template <class T = QWidget> T* inRow(const QString& id, const QString& name) const {
        QWidget* row = whisperRow(id);
        return row ? row->findChild<T*>(name) : nullptr;
    }
};

// Reports 42 percent, then waits at the gate. The parameters are taken by value because the frame
// outlives the lambda that starts it; references would dangle once that lambda returned. A cancel
// makes `passGate()` throw, so neither the file nor the final report follows.
QCoro::Task<void> gatedWhisperDownload(Gate release, QString file, ModelDownloadProgress progress,
                                       CancellationToken token) {
    progress(std::nullopt, std::nullopt, 0.42);
    co_await passGate(release, token);
    // The file on disk is what makes the variant count as downloaded, so it has to exist before
    // the coroutine ends.
    writeModelFile(file);
    progress(std::nullopt, std::nullopt, 1.0);
}

// Two gates split the run into three stages a test can hold: started without a report, half done,
// and ended. `succeeds` is read only after `finish` opens, so a test may choose the outcome up to
// that moment.
QCoro::Task<void> gatedDiarizerDownload(Gate report, Gate finish, Gate succeeds, Gate onDisk,
                                        ModelDownloadProgress progress, CancellationToken token) {
    co_await passGate(report, token);
    progress(std::nullopt, std::nullopt, 0.5);
    co_await passGate(finish, token);
    // A bundle whose digests do not match ends as a plain failure.
    if (!succeeds->load()) throw std::runtime_error("bundle digest mismatch");
    // Set last, after the failure branch: the manager's diarization probe reads this same flag, so
    // a failed or cancelled run must leave it as it was.
    onDisk->store(true);
}

}  // namespace

// Walks the setup switch through a full round: automatic, manual with the engine implied by the
// language, an explicit Whisper pick, a language change, automatic again, and manual once more by
// way of the footer. Each stage starts from the state the one before left behind.
TEST(ModelsTabPage, AutomaticThenManualSetupAndTheEngineChoice) {
    MB_REQUIRE_X11();
    ModelsPage page;
    // Set before the page is built, so the page opens on a language that implies Parakeet.
    page.settings().setInputLanguage(u"fr"_s);
    ShownPage shown(page);
    EXPECT_FALSE(shown.tab->manualSetupSection()) << "automatic setup hides the lists";
    EXPECT_EQ(shown.find<QLabel>(u"setupMode"_s)->text(), u"Automatic"_s);
    EXPECT_FALSE(shown.find(u"languageCaption"_s)) << "French is a Parakeet language";

    shown.click(shown.find(u"manualSetupSwitch"_s));
    ASSERT_TRUE(until([&] { return shown.tab->manualSetupSection() != nullptr; }));
    EXPECT_TRUE(page.settings().defaults().boolValue(u"speechSetupManual"_s).value_or(false));
    EXPECT_EQ(shown.find<QLabel>(u"setupMode"_s)->text(), u"Manual"_s);
    EXPECT_FALSE(page.settings().sttEngineOverride()) << "turning manual on leaves the override alone";
    EXPECT_TRUE(shown.find<QAbstractButton>(u"parakeetSegment"_s)->isChecked()) << "the language implies Parakeet";
    EXPECT_TRUE(shown.find(u"parakeetEnginePanel"_s));

    shown.click(shown.find(u"whisperSegment"_s));
    ASSERT_TRUE(until([&] { return shown.find(u"whisperModelList"_s) != nullptr; }));
    // The override is optional; comparing it with a value fails for an empty one too, so this
    // proves that the click stored a choice.
    EXPECT_EQ(page.settings().sttEngineOverride(), STTEngineType::whisper);
    EXPECT_TRUE(shown.find<QLabel>(u"explanation"_s)->text().contains(u"is the one you chose"_s));
    EXPECT_FALSE(shown.find(u"suggestedBadge"_s)) << "the suggestion is Parakeet";
    auto* rows = shown.find<ModelListCard>(u"whisperRows"_s);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows().size(), 2);
    EXPECT_EQ(rows->dividerCount(), 1) << "a divider between the two rows only";
    EXPECT_FALSE(shown.find(u"parakeetOnDiskCard"_s)) << "only while Parakeet is on disk";
    EXPECT_FALSE(shown.find(u"advancedWhisperFold"_s)) << "the built-in catalogue has no extra models";

    // German alone would select Parakeet, as the check after switching manual setup off shows.
    // Whisper staying checked here can therefore come from nothing but the stored override.
    page.settings().setInputLanguage(u"de"_s);
    settle(80);
    ASSERT_TRUE(until([&] { return shown.find<QAbstractButton>(u"whisperSegment"_s)->isChecked(); }));
    EXPECT_EQ(effectiveSTTEngine(page.settings()), STTEngineType::whisper) << "the pick outlives a language change";

    // Off again: the override goes and the language decides.
    shown.click(shown.find(u"manualSetupSwitch"_s));
    ASSERT_TRUE(until([&] { return shown.tab->manualSetupSection() == nullptr; }));
    EXPECT_FALSE(page.settings().sttEngineOverride());
    EXPECT_EQ(effectiveSTTEngine(page.settings()), STTEngineType::parakeet);

    // The footer's Manage models… opens the lists without choosing an engine.
    shown.click(shown.tab->footer()->manageButton());
    ASSERT_TRUE(until([&] { return shown.tab->manualSetupSection() != nullptr; }));
    EXPECT_FALSE(page.settings().sttEngineOverride());
}

// Picks languages from the menu, first in automatic setup, then with Parakeet forced, where an
// entry Parakeet does not cover has to be present but refuse the pick.
TEST(ModelsTabPage, ALanguagePickedWithClicksAndDisabledWhileParakeetIsForced) {
    MB_REQUIRE_X11();
    ModelsPage page;
    page.settings().setInputLanguage(u"de"_s);
    ShownPage shown(page);
    // Opens the menu, clicks the entry whose data is `code` and returns whether that entry was
    // enabled. It also returns false when the menu does not open or has no such entry.
    const auto pick = [&](const QString& code) -> bool {
        shown.click(shown.find(u"languageMenuButton"_s));
        QMenu* menu = nullptr;
        // The menu is looked up inside the condition, as it may not exist until the button's click
        // has been handled; the assignment leaves the pointer for the code below.
        if (!until([&] { return (menu = shown.tab->findChild<QMenu*>(u"modelsLanguageMenu"_s)) && menu->isVisible(); }))
            return false;
        for (QAction* a : menu->actions())
            if (a->data().toString() == code) {
                // Read before the click, because picking an entry can change the menu and the
                // action should not be touched afterwards.
                const bool enabled = a->isEnabled();
                // Without `xdotool` the action is triggered directly. That does not close the
                // popup as a click would, so it is closed by hand.
                if (!hasProgram(u"xdotool"_s)) {
                    a->trigger();
                    menu->close();
                } else {
                    realClick(menu, menu->actionGeometry(a).center());
                    // A click on a disabled entry leaves a QMenu open, and the open popup would
                    // swallow the next click on the page.
                    if (!enabled) menu->close();
                }
                settle(80);
                return enabled;
            }
        return false;
    };
    EXPECT_TRUE(pick(u"ja"_s));
    ASSERT_TRUE(until([&] { return page.settings().inputLanguage() == u"ja"_s; }));
    ASSERT_TRUE(until([&] { return shown.find(u"languageCaption"_s) != nullptr; }));
    EXPECT_EQ(shown.find<QLabel>(u"languageCaption"_s)->text(),
              u"Wide engine (Whisper) — Parakeet does not cover this language."_s);
    EXPECT_TRUE(shown.find<QLabel>(u"explanation"_s)->text().contains(u"does not cover Japanese"_s));

    // Manual setup and the engine are set directly here; the clicks for them are covered by the
    // test above. With Parakeet forced, `ko` is refused while `sv` is accepted, which shows that
    // the lock is per language and not on the whole menu.
    page.settings().defaults().setBool(u"speechSetupManual"_s, true);
    shown.tab->setEngine(STTEngineType::parakeet);
    settle(60);
    EXPECT_FALSE(pick(u"ko"_s)) << "outside Parakeet's languages while it is forced";
    EXPECT_EQ(page.settings().inputLanguage(), u"ja"_s) << "the spoken language stays";
    EXPECT_TRUE(pick(u"sv"_s));
    ASSERT_TRUE(until([&] { return page.settings().inputLanguage() == u"sv"_s; }));
}

// Takes `small` through download, use and delete, and `turbo` through cancel and two refusals. The
// order matters: `small` has to be active to show its locked delete button, and `turbo` has to
// become active later to unlock it.
TEST(ModelsTabPage, DownloadProgressDownloadedCancelAndRefusals) {
    MB_REQUIRE_X11();
    ModelsPage page;
    page.settings().setInputLanguage(u"ja"_s);
    // Stored before the page is built, so the model lists are there from the start without a click
    // on the switch.
    page.settings().defaults().setBool(u"speechSetupManual"_s, true);
    Gate release = gate();
    const QString file = page.whisperFile(small);
    // Plain lambdas that hand over to coroutines with their own copies: a coroutine lambda's
    // captures would die with the script it was stored in.
    page.downloader->script = [release, file](ModelInfo, ModelDownloadProgress progress, CancellationToken token) {
        return gatedWhisperDownload(release, file, progress, token);
    };
    ShownPage shown(page);
    shown.click(shown.inRow(small, u"downloadButton"_s));
    // The closed gate holds the download at 0.42, so the bar, the text and the Cancel button can
    // be checked without racing its end.
    ASSERT_TRUE(until([&] { return shown.inRow(small, u"progressBar"_s) != nullptr; }));
    EXPECT_TRUE(shown.inRow<QLabel>(small, u"progressText"_s)->text().contains(u"42%"_s));
    EXPECT_TRUE(shown.inRow(small, u"cancelButton"_s));
    release->store(true);
    ASSERT_TRUE(until([&] { return shown.inRow(small, u"stateBadge"_s) != nullptr; }));
    EXPECT_TRUE(page.manager->downloadedModels().contains(small));
    EXPECT_TRUE(shown.inRow(small, u"useButton"_s));

    // Use: the row becomes the active one.
    shown.click(shown.inRow(small, u"useButton"_s));
    ASSERT_TRUE(until([&] { return page.settings().activeWhisperModel() == small; }));
    // The model in use keeps its delete button, but disabled. The row is looked up twice because a
    // lookup may yield null while the row is being updated.
    ASSERT_TRUE(until([&] { return shown.inRow(small, u"deleteButton"_s) && !shown.inRow(small, u"deleteButton"_s)->isEnabled(); }));

    // Cancel a running download: the row goes back to Download.
    page.downloader->script = {};
    shown.click(shown.inRow(turbo, u"downloadButton"_s));
    ASSERT_TRUE(until([&] { return shown.inRow(turbo, u"cancelButton"_s) != nullptr; }));
    shown.click(shown.inRow(turbo, u"cancelButton"_s));
    ASSERT_TRUE(until([&] { return shown.inRow(turbo, u"downloadButton"_s) != nullptr; }));
    EXPECT_FALSE(page.manager->downloadingModels().contains(turbo));

    // Offline, then too little disk: each refusal shows its text under the row.
    page.downloader->online = false;
    shown.click(shown.inRow(turbo, u"downloadButton"_s));
    ASSERT_TRUE(until([&] { return shown.inRow(turbo, u"failureMessage"_s) != nullptr; }));
    EXPECT_TRUE(shown.inRow<QLabel>(turbo, u"failureMessage"_s)->text().startsWith(u"Error: No internet connection"_s));
    page.downloader->online = true;
    page.downloader->freeBytes = 1024;
    shown.click(shown.inRow(turbo, u"downloadButton"_s));
    // Waits for the text and not just for the label: the label of the offline refusal may still be
    // in the row, and its mere presence would end the wait too early.
    ASSERT_TRUE(until([&] {
        auto* l = shown.inRow<QLabel>(turbo, u"failureMessage"_s);
        return l && l->text().startsWith(u"Error: Insufficient disk space"_s);
    }));

    // Delete the downloaded model that is not in use.
    page.settings().setActiveWhisperModel(turbo);
    ASSERT_TRUE(until([&] { return shown.inRow(small, u"deleteButton"_s) && shown.inRow(small, u"deleteButton"_s)->isEnabled(); }));
    shown.click(shown.inRow(small, u"deleteButton"_s));
    ASSERT_TRUE(until([&] { return !page.manager->downloadedModels().contains(small); }));
    EXPECT_FALSE(QFile::exists(file));
}

// Checks the row inputs by calling `whisperRowState()` directly, so no display is needed, then the
// language switch that comes with choosing an English-only model.
TEST(ModelsTabPage, WhisperRowFieldsAndTheParakeetCard) {
    ModelsPage page;
    page.settings().setActiveWhisperModel(u"distil-whisper_distil-large-v3_turbo"_s);
    // The model lives in a static inside the lambda, so the reference stays valid after the lambda
    // has returned.
    const ModelInfo& retired = [] {
        static ModelInfo m;
        m.id = u"distil-whisper_distil-large-v3_turbo"_s;
        m.name = u"Distil"_s;
        return m;
    }();
    struct Case {
        const char* name;
        bool downloaded;
        StarterModels suggestion;
        bool englishOnly, suggested, active;
    };
    writeModelFile(page.whisperFile(small));
    page.manager->refreshDownloadedModels(false);
    // The suggestion holds two ids and either may match. With `{turbo, "x"}` neither equals the
    // retired id, so the row is not suggested; with `{"y", retired.id}` the second one does.
    const Case cases[] = {
        {"english-only model, not on disk", false, {turbo, u"x"_s}, true, false, true},
        {"suggested by the language-model id", false, {u"y"_s, retired.id}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelRow::Inputs in = ModelsTab::whisperRowState(*page.manager, page.settings(), retired, c.suggestion);
        EXPECT_EQ(in.isEnglishOnly, c.englishOnly);
        EXPECT_EQ(in.isSuggested, c.suggested);
        EXPECT_EQ(in.isActive, c.active);
        EXPECT_TRUE(in.showsUseButton);
    }
    page.settings().setActiveWhisperModel(small);
    const ModelInfo& smallModel = catalogueModel(small);
    // Here the match is on the first id of the suggestion, the counterpart of the second case
    // above.
    ModelRow::Inputs in = ModelsTab::whisperRowState(*page.manager, page.settings(), smallModel, {small, u"x"_s});
    EXPECT_TRUE(in.isActive && in.isDownloaded && in.isSuggested);
    EXPECT_FALSE(in.isEnglishOnly);

    // Using an English-only model while speaking German switches to English, with a toast.
    page.settings().setInputLanguage(u"de"_s);
    ModelsTab tab(page.settings(), *page.manager, page.options());
    tab.selectWhisperModel(retired.id);
    EXPECT_EQ(page.settings().inputLanguage(), u"en"_s);
    // Fatal, because the next line dereferences the optional message.
    ASSERT_TRUE(tab.toastMessage());
    EXPECT_EQ(*tab.toastMessage(), u"Switched speech to English — Distil-Whisper supports English only."_s);
}

// Runs on the manual clock. The first toast at 0 s would end at 3 s, but the second at 2 s
// restarts the count and is due at 5 s: at 4.5 s it still stands, at 5.1 s it is gone. Events are
// processed after each step so that the woken dismissal task can run.
TEST(ModelsTabPage, TwoToastsWithinThreeSecondsAndTheTaskEndsOnHide) {
    ModelsPage page;
    ModelsTab tab(page.settings(), *page.manager, page.options());
    tab.showToast(u"first"_s);
    page.clock.advance(std::chrono::seconds(2));
    QCoreApplication::processEvents();
    tab.showToast(u"second"_s);
    EXPECT_EQ(tab.findChildren<ToastBanner*>().size() > 0, true);
    page.clock.advance(std::chrono::milliseconds(2500));
    QCoreApplication::processEvents();
    ASSERT_TRUE(tab.toastMessage()) << "the second restarted the three seconds";
    EXPECT_EQ(*tab.toastMessage(), u"second"_s);
    page.clock.advance(std::chrono::milliseconds(600));
    QCoreApplication::processEvents();
    EXPECT_FALSE(tab.toastMessage());

    tab.showToast(u"third"_s);
    // The tab has to be shown first, or `hide()` would change nothing and the pending dismissal
    // would not be cancelled. The clock then passes the three seconds without clearing the
    // message.
    tab.show();
    tab.hide();
    page.clock.advance(std::chrono::seconds(4));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.toastMessage(), u"third"_s) << "a cancelled dismissal leaves the message";
}

// Runs the same scripted download three times: cancelled before its first report, failed at the
// end, then successful. The gates stay open once opened, so the third run goes straight through
// and differs only in `succeeds`.
TEST(ModelsTabPage, DiarizationRowStatesSwitchAndAWrongFile) {
    MB_REQUIRE_X11();
    ModelsPage page;
    Gate report = gate(), finish = gate();
    auto succeeds = std::make_shared<std::atomic<bool>>(false);
    // The shared pointers are copied into the script. `on` is the flag the manager's probe reads,
    // so a successful run is what makes the model appear on disk.
    page.downloader->script = [report, finish, succeeds, on = page.diarizerOnDisk](
                                  ModelInfo, ModelDownloadProgress progress, CancellationToken token) {
        return gatedDiarizerDownload(report, finish, succeeds, on, progress, token);
    };
    EXPECT_FALSE(page.settings().defaults().contains(u"diarizationEnabled"_s));
    ShownPage shown(page);
    SessionNotesSection* section = shown.tab->sessionNotesSection();
    EXPECT_TRUE(section->diarizationSwitch()->isOn()) << "absent is on";
    EXPECT_EQ(section->statusControl(), u"download"_s);
    EXPECT_TRUE(section->acceleratorCard()) << "the run-location card sits in this section";

    shown.click(section->findChild<QWidget*>(u"diarizationStatus"_s));
    // The manager writes a fraction of 0 when a download starts: before the first report the
    // row shows the turning indicator, not an empty ring.
    ASSERT_TRUE(until([&] { return section->statusControl() == u"spinner"_s; }));
    const QString id = ModelInfo::diarizationModel().id;
    // The default of -1 tells a missing entry from a started download, which has an entry of 0.
    EXPECT_EQ(page.manager->downloadProgressFraction().value(id, -1), 0.0);
    // The status widgets share one object name, so the type given to `findChild()` is what tells a
    // spinner from a ring.
    EXPECT_TRUE(section->findChild<ActivitySpinner*>(u"diarizationStatus"_s));
    page.manager->cancelDownload(id);
    ASSERT_TRUE(until([&] { return section->statusControl() == u"download"_s; }));
    // The rebuilt button is shown by the event loop; click it once it is on screen.
    ASSERT_TRUE(until([&] {
        QWidget* button = section->findChild<QWidget*>(u"diarizationStatus"_s);
        return button && button->isVisible();
    }));
    settle(100);
    shown.click(section->findChild<QWidget*>(u"diarizationStatus"_s));
    ASSERT_TRUE(until([&] { return section->statusControl() == u"spinner"_s; }));
    report->store(true);
    // `value(id)` is 0 without an entry, so this cannot pass before the report. Comparing for
    // equality is sound since 0.5 has an exact binary form.
    ASSERT_TRUE(until([&] { return page.manager->downloadProgressFraction().value(id) == 0.5; }));
    auto* round = section->findChild<CircularProgressIndicator*>(u"diarizationStatus"_s);
    // The ring replaces the spinner after the manager's value has changed, so the wait looks the
    // widget up again on each round.
    ASSERT_TRUE(until([&] {
        round = section->findChild<CircularProgressIndicator*>(u"diarizationStatus"_s);
        return round && round->fraction() == 0.5;
    }));
    EXPECT_EQ(round->accessibleFacts().name, u"Speaker Diarization model download progress"_s);
    finish->store(true);
    ASSERT_TRUE(until([&] { return section->statusControl() == u"download"_s; }));
    auto* failure = section->findChild<QLabel*>(u"failureMessage"_s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), u"Download failed. Please try again."_s);

    succeeds->store(true);
    shown.click(section->findChild<QWidget*>(u"diarizationStatus"_s));
    ASSERT_TRUE(until([&] { return section->statusControl() == u"badge"_s; }));
    EXPECT_FALSE(section->findChild<QLabel*>(u"failureMessage"_s)) << "a new run clears the failure";

    shown.click(section->diarizationSwitch());
    // The stored value is optional: comparing it with false fails while the key is absent, so this
    // proves that false was written.
    ASSERT_TRUE(until([&] { return page.settings().defaults().boolValue(u"diarizationEnabled"_s) == false; }));
    EXPECT_FALSE(page.settings().diarizationEnabled());
}

// Lets the alert appear on a shown page, keeps the old models, and shows the page again to prove
// that the stored flags hold back a second alert.
TEST(ModelsTabPage, RetiredModelsAlertKeepThemAndNoSecondAlert) {
    MB_REQUIRE_X11();
    ModelsPage page;
    const QString tiny = u"openai_whisper-tiny"_s;
    writeModelFile(ModelManager::whisperVariantFolder(page.manager->locations().modelsBase, tiny) + u"/ggml-tiny.bin"_s);
    page.manager->refreshDownloadedModels(false);
    // A precondition: without a retired model on disk there would be no alert to wait for.
    ASSERT_TRUE(page.manager->findDeprecatedModels().contains(tiny));
    {
        ShownPage shown(page);
        ASSERT_TRUE(until([&] { return shown.tab->retiredModelPrompt() && shown.tab->retiredModelPrompt()->isVisible(); }));
        EXPECT_TRUE(page.settings().didPromptModelMigrationV2()) << "both flags are set before the alert is seen";
        EXPECT_TRUE(page.settings().didPromptModelMigrationV3());
        QMessageBox* box = shown.tab->retiredModelPrompt();
        EXPECT_EQ(box->text(), u"Murmurbridge now uses upgraded language models. Older versions are still on your disk "
                               "and can be removed to free up space. You can keep them for now; this hint appears only once."_s);
        // Clicked directly and not through `shown.click()`, because the alert is a window of its
        // own and cannot be scrolled into view by the page's scroll area.
        realClick(box->findChild<QPushButton*>(u"keepThem"_s));
        ASSERT_TRUE(until([&] { return !shown.tab->retiredModelPrompt(); }));
        EXPECT_TRUE(page.manager->findDeprecatedModels().contains(tiny)) << "kept";
        // Hiding and showing gives the page a second show with `tiny` still on disk, the same
        // occasion on which the alert first came up.
        shown.window.hide();
        settle(40);
        shown.window.show();
        settle(120);
        EXPECT_FALSE(shown.tab->retiredModelPrompt()) << "no second alert";
    }
}

// Puts two retired models on disk and names one of them active. Deleting the old models has to
// remove `tiny` and leave `distil`.
TEST(ModelsTabPage, DeletingRetiredModelsSparesTheOneASettingNamesActive) {
    ModelsPage page;
    const QString tiny = u"openai_whisper-tiny"_s, distil = u"distil-whisper_distil-large-v3_turbo"_s;
    const QString base = page.manager->locations().modelsBase;
    writeModelFile(ModelManager::whisperVariantFolder(base, tiny) + u"/ggml-tiny.bin"_s);
    writeModelFile(ModelManager::whisperVariantFolder(base, distil) + u"/ggml-distil-large-v3.bin"_s);
    page.manager->refreshDownloadedModels(false);
    const QStringList found = page.manager->findDeprecatedModels();
    // Without a file set for this variant the manager does not list it as retired, and the final
    // check would have nothing to prove.
    if (!found.contains(distil)) GTEST_SKIP() << "the retired distil variant has no file set on this runtime";
    page.settings().setActiveWhisperModel(distil);
    ModelsTab tab(page.settings(), *page.manager, page.options());
    // The tab is not shown in this test, so the check for retired models is started by hand.
    tab.checkForDeprecatedModels();
    ASSERT_TRUE(tab.retiredModelPrompt());
    QAbstractButton* remove = tab.retiredModelPrompt()->findChild<QPushButton*>(u"deleteOldModels"_s);
    remove->click();
    // The deletion may end after the click has returned, so the test waits until `tiny` is gone
    // before it looks at what was spared.
    ASSERT_TRUE(until([&] { return !page.manager->findDeprecatedModels().contains(tiny); }));
    EXPECT_TRUE(page.manager->findDeprecatedModels().contains(distil)) << "the active one stays on disk";
}
