// The menu's status rows in the real popover on a real X display, pressed with XTest
// clicks: the copy button and the clipboard, Reload Models, the banners' buttons, Transcribe
// now and Discard over spill files on disk through the real confirmation dialog, the window
// following rows that change while it is open, and a choice from the speech menu.
#include "TrayWorld.h"

#include "dictation/SpillHousekeeping.h"
#include "menubar/ActionBannerView.h"
#include "menubar/LaunchChecklist.h"
#include "menubar/MenuLanguagePickerRow.h"
#include "menubar/PopoverWindow.h"
#include "menubar/RowTransition.h"
#include "menubar/SettingsOpener.h"
#include "menubar/SpillRecoveryCard.h"
#include "menubar/TranscriptionCard.h"
#include "sessions/SpillRecoveryModel.h"
#include "ui/CompactButton.h"
#include "ui/FilledButton.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Rows registered for one test, taken away again after it.
struct RowScope {
    QList<MenuRow> rows;
    // Factories live in one static table, so a row must be registered before open() for the
    // popover to be built with it. Declare the scope after whatever its factories capture by
    // reference: it is then destroyed first, and no factory is left pointing at a dead local.
    void set(MenuRow row, MenuDropdownView::RowFactory factory) {
        MenuDropdownView::rowFactories().insert(row, std::move(factory));
        rows << row;
    }
    ~RowScope() {
        for (MenuRow r : rows) MenuDropdownView::rowFactories().remove(r);
    }
};

// The popover over a ready application; open() fails the test where it cannot open.
struct Popover : TrayWorld {
    // Ready is only the starting point; a test that needs another state sets it before or after
    // open().
    explicit Popover(MenuCommands commands = {}) : TrayWorld(std::move(commands)) { status.setStatus(AppStatus::ready()); }
    bool open() { return openPopover(); }
    // Once the rows are built again after a change.
    void settle() { settleFor(400); }
};

// Searches all descendants for the exact label and skips hidden buttons, which a click could not
// reach. A null parent or no match gives null, so a test can also use it to show that a button is
// absent. The dialog's buttons need T = QPushButton.
template <typename T = FilledButton>
T* buttonLabelled(const QWidget* in, const QString& label) {
    if (!in) return nullptr;
    for (T* b : in->findChildren<T*>())
        if (b->text() == label && b->isVisible()) return b;
    return nullptr;
}

// What the X clipboard holds, read by another X client.
std::optional<QString> clipboardText() {
    // Asking QClipboard here would only return what this process put there itself; another client
    // makes the text pass through the X selection.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The owner is this process: its event loop must run while xclip asks.
    if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000)) return std::nullopt;
    // A failed read gives nullopt and not an empty string, so the caller can tell it from an empty
    // clipboard.
    if (xclip.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

}  // namespace

TEST(PopoverOnXvfb, CopyPutsTheWholeResultOnTheClipboardAndTheMarkTurnsBack) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    if (!hasProgram(QStringLiteral("xclip"))) GTEST_SKIP() << "needs xclip (scripts/install-deps)";
    Popover p;
    // Seven lines, the last one naming itself: a copy cut to the first six would fail the
    // comparison below.
    const QString text = QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\nseven, past the sixth line");
    p.status.setLastTranscription(text);
    ASSERT_TRUE(p.open());
    auto* card = p.row<TranscriptionCard>(MenuRow::transcriptionCard);
    ASSERT_NE(card, nullptr);
    auto* copy = card->findChild<CopyButton*>();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->copied());
    ASSERT_TRUE(press(copy));
    ASSERT_TRUE(waitFor([&] { return copy->copied(); })) << "the press did not reach the copy button";
    const std::optional<QString> board = clipboardText();
    ASSERT_TRUE(board.has_value()) << "xclip read nothing";
    EXPECT_EQ(*board, text) << "the whole text, the seventh line too";
    // The mark turns back by itself, so the wait above must see it set before this one looks for
    // it gone.
    EXPECT_TRUE(waitFor([&] { return !copy->copied(); }, 5000)) << "the check mark stayed";
    EXPECT_TRUE(p.menu->isPopoverShown());
}

TEST(PopoverOnXvfb, ReloadModelsRunsTheStartAgainAndTheCardShowsTheChecklist) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    Popover p;
    int reloads = 0;
    // Destroyed before the popover and before reloads, which the factory captures by reference.
    RowScope rows;
    // As the program wires it: the reload runs the start sequence, which begins with launching.
    rows.set(MenuRow::transcriptionCard, [&](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        TranscriptionCard::Actions actions;
        // The action is called long after the factory has returned, so it captures the address of
        // the status object and not the context c, which is only the factory's argument.
        actions.reloadModels = [&reloads, status = &c.status] {
            ++reloads;
            status->setStatus(AppStatus::launching(QStringLiteral("Preparing speech model...")));
        };
        return new TranscriptionCard(c.status, c.settings, std::move(actions), parent);
    });
    const QString failure = QStringLiteral("Speech model: The download failed");
    // The same text is stored as the model load failure and as the error status. In this state the
    // card is to offer Reload Models and no Retry.
    p.status.setModelLoadFailureMessage(failure);
    p.status.setStatus(AppStatus::error(failure));
    ASSERT_TRUE(p.open());
    auto* card = p.row<TranscriptionCard>(MenuRow::transcriptionCard);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(buttonLabelled(card, QStringLiteral("Retry")), nullptr);
    ASSERT_TRUE(press(buttonLabelled(card, QStringLiteral("Reload Models"))));
    ASSERT_TRUE(waitFor([&] { return reloads == 1; }));
    // The launching status changes what the card shows and may rebuild the rows, so the card is
    // fetched again before its content is checked.
    p.settle();
    card = p.row<TranscriptionCard>(MenuRow::transcriptionCard);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->content(), TranscriptionCard::Content::checklist);
    EXPECT_NE(card->findChild<LaunchChecklist*>(), nullptr);
    EXPECT_TRUE(p.menu->isPopoverShown());
}

TEST(PopoverOnXvfb, SwitchSetsTheDetectedLanguageAndTheBannerGoes) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    Popover p;
    // Starting from English makes the later "de" proof of the click. The banner's kind carries the
    // detected code, and the button shows that language under its own name.
    p.settings.setInputLanguage(QStringLiteral("en"));
    p.status.setActionBanner(ActionBanner{ActionBanner::Kind::languageMismatch(QStringLiteral("de")),
                                          QStringLiteral("Recording in English — change?")});
    ASSERT_TRUE(p.open());
    auto* banner = p.row<ActionBannerView>(MenuRow::actionBanner);
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(press(buttonLabelled(banner, QStringLiteral("Switch to Deutsch"))));
    // The banner's going is the signal that the press was handled; the language is then read
    // without a further wait.
    ASSERT_TRUE(waitFor([&] { return !p.status.actionBanner(); }));
    EXPECT_EQ(p.settings.inputLanguage(), QStringLiteral("de"));
    EXPECT_TRUE(p.menu->isPopoverShown());
}

TEST(PopoverOnXvfb, OpenModelsOpensSpeechAndTextAndDismissHidesOnlyItsOwnBanner) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    Popover p;
    std::optional<SettingsTabType> opened;
    // The hook is shared by the whole process and the new one captures locals of this test, so the
    // old one is kept and put back at the end.
    const auto savedOpen = SettingsOpener::shared().openWindow;
    // Notes the tab stored at the moment the window would open. The check below therefore holds
    // only if the tab is written before openWindow is called.
    SettingsOpener::shared().openWindow = [&] { opened = p.settings.lastSettingsTab(); };
    p.status.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(),
                                          QStringLiteral("Language model not loaded — output stays unprocessed")});
    p.status.setHotkeyInactive(true);
    ASSERT_TRUE(p.open());
    auto* banner = p.row<ActionBannerView>(MenuRow::actionBanner);
    auto* hotkey = p.row<ActionBannerView>(MenuRow::hotkeyInactiveBanner);
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(hotkey, nullptr);

    // Open Models: the settings on the Speech & Text tab; the banner and the popover stay.
    ASSERT_TRUE(press(buttonLabelled(banner, QStringLiteral("Open Models"))));
    ASSERT_TRUE(waitFor([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, SettingsTabType::advanced);
    // The banner must stay, so there is no event to wait for; the pause gives a wrong dismissal
    // time to appear.
    settleFor(300);
    EXPECT_TRUE(p.status.actionBanner().has_value());
    EXPECT_TRUE(p.menu->isPopoverShown());

    // The hot-key banner's dismiss hides only it, and the key stays inactive.
    ASSERT_TRUE(press(hotkey->findChild<QWidget*>(QStringLiteral("dismiss"))));
    // Two separate states: the dismiss clears hotkeyInactiveBanner(), which decides on the row,
    // while hotkeyInactive() still reports the key's real condition.
    ASSERT_TRUE(waitFor([&] { return !p.status.hotkeyInactiveBanner(); }));
    EXPECT_TRUE(p.status.hotkeyInactive());
    EXPECT_TRUE(p.status.actionBanner().has_value());
    SettingsOpener::shared().openWindow = savedOpen;
}

TEST(PopoverOnXvfb, TranscribeNowHandsOverTheNewestAndDiscardAsksThroughTheDialog) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    QTemporaryDir folder;
    // One moment serves both the files' start times and the scan, so their ages are exactly 30 and
    // 5 minutes however long the writing takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Returns the audio path, and so uses EXPECT: a fatal ASSERT needs a function that returns
    // void. Both files are closed, and their data flushed, when the lambda returns, before the
    // scan reads the folder.
    const auto write = [&](const QString& name, int minutesAgo) {
        const QString audio = folder.filePath(name);
        QFile f(audio);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(32000 * 20, '\0'));
        QFile side(MeetingAudioBuffer::sideFileURL(audio));
        EXPECT_TRUE(side.open(QIODevice::WriteOnly));
        // The side file carries the start time that decides which is newest: 30 minutes ago is now
        // minus 1800 seconds, 5 minutes ago is now minus 300.
        side.write(MeetingAudioBuffer::SpillMetadata::fresh(now.addSecs(-60 * minutesAgo)).encode());
        return audio;
    };
    const QString older = write(QStringLiteral("meeting-A.pcm"), 30);
    const QString newer = write(QStringLiteral("meeting-B.pcm"), 5);
    // Declared before the popover so that it outlives the card, which works on its recovery model.
    // The scan fills that model before the rows are built from it.
    SpillHousekeeping spills(folder.path(), std::make_unique<SpillRecoveryModel>());
    ASSERT_TRUE(spills.scan(now).has_value());
    ASSERT_EQ(spills.recovery().spills().size(), 2);

    Popover p;
    QList<QString> transcribed;
    RowScope rows;
    rows.set(MenuRow::spillRecoveryCard, [&](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        SpillRecoveryCard::Actions actions;
        // Only notes the path and leaves the files and the list alone, so the same newest spill is
        // still on offer for the discard steps below.
        actions.transcribe = [&](MeetingAudioBuffer::OrphanedSpill s) -> QCoro::Task<void> {
            transcribed << s.audioURL;
            co_return;
        };
        actions.discard = [&](const MeetingAudioBuffer::OrphanedSpill& s) { spills.discard(s); };
        SpillRecoveryCard* card = SpillRecoveryCard::make(spills.recovery(), c.status, std::move(actions), parent);
        // make can return null, which leaves the row out, so the connection needs the check. With
        // the card as context object, the connection ends together with the card.
        if (card) QObject::connect(card, &SpillRecoveryCard::emptinessChanged, card, c.rebuildSoon);
        return card;
    });
    ASSERT_TRUE(p.open());
    auto* card = p.row<SpillRecoveryCard>(MenuRow::spillRecoveryCard);
    ASSERT_NE(card, nullptr);
    // Of the two spills the card offers one and counts the rest, hence "+1 more"; with a single
    // spill left the text is empty.
    EXPECT_EQ(card->moreText(), QStringLiteral("+1 more"));

    // Transcribe now hands the newest over.
    ASSERT_TRUE(press(card->transcribeButton()));
    ASSERT_TRUE(waitFor([&] { return !transcribed.isEmpty(); }));
    EXPECT_EQ(transcribed, QList<QString>{newer});

    // Cancel in the dialog keeps the files; Discard Recording deletes the newest's.
    const auto answer = [&](const QString& label) {
        ASSERT_TRUE(press(card->discardButton()));
        // The dialog comes up only after the click has been handled, so both its existence and its
        // visibility are polled.
        ASSERT_TRUE(waitFor([&] { return card->discardConfirmation() && card->discardConfirmation()->isVisible(); }))
            << "no confirmation";
        QMessageBox* box = card->discardConfirmation();
        EXPECT_EQ(box->text(), QStringLiteral("Discard this unfinished recording?"));
        settleFor(300);
        ASSERT_TRUE(press(buttonLabelled<QPushButton>(box, label)));
        // discardConfirmation() turns null once the dialog is done, and box must not be used after
        // that.
        ASSERT_TRUE(waitFor([&] { return !card->discardConfirmation(); })) << "the dialog stayed";
        settleFor(200);
    };
    answer(QStringLiteral("Cancel"));
    EXPECT_TRUE(QFile::exists(newer));
    EXPECT_EQ(spills.recovery().spills().size(), 2);
    answer(QStringLiteral("Discard Recording"));
    EXPECT_FALSE(QFile::exists(newer));
    // The side file has to go together with its audio, or half of the recording would stay in the
    // folder.
    EXPECT_FALSE(QFile::exists(MeetingAudioBuffer::sideFileURL(newer)));
    EXPECT_TRUE(QFile::exists(older));
    // The older one is offered now, alone.
    ASSERT_EQ(spills.recovery().spills().size(), 1);
    EXPECT_EQ(spills.recovery().spills().front().audioURL, older);
    // The card fetched at the start is still in use: the factory asks for a rebuild only on
    // emptinessChanged, and the list went from two to one, not to none.
    EXPECT_EQ(card->moreText(), QString());

}

TEST(PopoverOnXvfb, TheOpenMenuFollowsItsRowsHeightsAndClicksLandWhereTheRowsAre) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    int quits = 0;
    MenuCommands commands;
    // Quit only counts here, so the last row can be pressed after each change without ending the
    // test program.
    commands.quit = [&] { ++quits; };
    Popover p(std::move(commands));
    ASSERT_TRUE(p.open());

    // Each change while the menu is open: rows that come and go, and rows that grow by themselves.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a banner comes in at the top",
         [&] {
             p.status.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(),
                                                   QStringLiteral("Language model not loaded — output stays unprocessed")});
         }},
        {"a recording starts", [&] { p.status.setStatus(AppStatus::recording()); }},
        {"the first live words grow the card",
         [&] {
             p.status.setLiveTranscriptionText(QStringLiteral("one two three four five six seven eight nine ten eleven "
                                                              "twelve thirteen fourteen fifteen sixteen seventeen"));
         }},
        {"the capture ends without a result", [&] { p.status.setStatus(AppStatus::ready()); }},
        {"a result arrives in the card", [&] { p.status.setLastTranscription(QStringLiteral("1\n2\n3\n4\n5\n6")); }},
        {"the banner goes again", [&] { p.status.setActionBanner(std::nullopt); }},
    };
    // The changes add up: each starts from the state the one before it left, so their order is
    // part of the test. The trace names the change in a failure message.
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        // The heights are compared exactly, so the rebuild and the row transition must both be
        // over first.
        settleFor(400 + RowTransition::durationMs);
        ASSERT_TRUE(p.menu->isPopoverShown());
        PopoverWindow* window = p.menu->popover();
        // The window is as tall as its rows ask, so none is squeezed or cut off.
        EXPECT_EQ(window->height(), window->contentHeight());
        auto* card = p.row<TranscriptionCard>(MenuRow::transcriptionCard);
        ASSERT_NE(card, nullptr);
        // A card whose text wraps needs a height that depends on its width; otherwise its size
        // hint counts. A mismatch means the layout squeezed or stretched it.
        EXPECT_EQ(card->height(), card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->sizeHint().height());
        const QWidget* quit = p.dropdown()->rowWidget(MenuRow::quit);
        ASSERT_NE(quit, nullptr);
        // Maps the row's bottom edge into the window: a row at y = 300 that is 24 high gives 324,
        // which must not exceed the window's height.
        EXPECT_LE(quit->mapTo(window, QPoint(0, quit->height())).y(), window->height());
        // The count runs on through the loop, so each round compares with its own start: the
        // fourth begins at 3 and waits for 4.
        const int before = quits;
        ASSERT_TRUE(press(quit));
        EXPECT_TRUE(waitFor([&] { return quits == before + 1; })) << "the press on the last row did not arrive";
        EXPECT_TRUE(p.menu->isPopoverShown()) << "the press inside the menu closed it";
    }
}

TEST(PopoverOnXvfb, ALanguageChosenFromTheSpeechMenuIsWrittenAndTheMenuStaysOpen) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    Popover p;
    p.settings.setInputLanguage(QStringLiteral("en"));
    ASSERT_TRUE(p.open());
    auto* row = p.row<MenuLanguagePickerRow>(MenuRow::languagePicker);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(chooseFromMenu(row->menuButton(), row->menu(), QStringLiteral("de")))
        << "the speech menu did not open, or its Deutsch item could not be pressed";
    EXPECT_EQ(p.settings.inputLanguage(), QStringLiteral("de"));
    // The choice may have rebuilt the row, so the button's text is read from a newly fetched one.
    row = p.row<MenuLanguagePickerRow>(MenuRow::languagePicker);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(waitFor([&] { return row->menuButton()->text() == AppSettings::languageFlag("de") + u' ' + QStringLiteral("Deutsch"); }))
        << row->menuButton()->text().toStdString();
    settleFor(300);
    EXPECT_TRUE(p.menu->isPopoverShown()) << "the press in the dropped-down menu closed the popover";

    // While a capture runs the menu does not open: the press leaves the language as it is.
    p.status.setStatus(AppStatus::recording());
    p.settle();
    row = p.row<MenuLanguagePickerRow>(MenuRow::languagePicker);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->menuButton()->isEnabled());
    // The click goes to a disabled button, so it is made but must neither open the menu nor change
    // the language.
    ASSERT_TRUE(press(row->menuButton()));
    // Nothing should happen, so a fixed pause takes the place of a wait before the menu is
    // checked.
    settleFor(300);
    EXPECT_FALSE(row->menu()->isVisible());
    EXPECT_EQ(p.settings.inputLanguage(), QStringLiteral("de"));
}
