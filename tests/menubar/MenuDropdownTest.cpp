/*
 * Checks the drop-down menu and its rows: which rows stand in which order under which state, and
 * what each click does. The menu reads the shared status, settings and devices and rebuilds its
 * rows on a later turn of the event loop, so spin() comes between a change and a look at the rows.
 * Actions leave through the functions passed in as commands, which the tests replace with
 * counters. Row factories, the notice factory and the settings opener are shared by the whole
 * process, so a test that changes them puts them back.
 */
#include "MenuBarTestSupport.h"

#include "dictation/KeyEventMonitor.h"
#include "menubar/DeliveryExplanationRow.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/PromoteToMeetingRow.h"
#include "menubar/SessionStartButton.h"
#include "menubar/SettingsOpener.h"
#include "menubar/StatusBarSection.h"
#include "platform/async/AsyncEvent.h"
#include "platform/audiodevices/AudioDeviceSystem.h"
#include "support/TestSupport.h"
#include "ui/MenuItemRow.h"

#include <QLabel>
#include <QDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using R = MenuRow;

namespace {

// Callbacks left out stay empty functions, which is how a menu without a quit, close or update
// action is made.
std::unique_ptr<MenuDropdownView> dropdown(MenuWorld& w, MenuCommands commands = {}, std::function<void()> close = {},
                                           std::function<void()> updates = {}) {
    return std::make_unique<MenuDropdownView>(w.status, w.settings, w.devices.get(), std::move(commands),
                                              std::move(close), std::move(updates));
}

// Every row present, each from a stand-in factory, so the order of all 21 shows.
struct AllRowsContributed {
    QList<R> slots = {R::toastBanner,     R::hotkeyInactiveBanner, R::actionBanner,     R::transcriptionCard,
                      R::languagePicker,  R::captureModeToggle,    R::spillRecoveryCard, R::formatGrid,
                      R::memoryRecommendation, R::llmLoadingIndicator, R::lastSession};
    AllRowsContributed() {
        for (R r : slots)
            MenuDropdownView::rowFactories().insert(r, [](const MenuRowContext&, QWidget* p) { return new QLabel(p); });
    }
    ~AllRowsContributed() {
        for (R r : slots) MenuDropdownView::rowFactories().remove(r);
    }
};

}  // namespace

TEST(MenuDropdown, RowsInOrderUnderTheirConditions) {
    {
        MenuWorld w;
        w.status.setStatus(AppStatus::ready());
        auto menu = dropdown(w);
        // Idle in Talk mode, only the menu's own rows: no promote row, no session button.
        EXPECT_EQ(menu->rows(), (QList<R>{R::statusRow, R::deliveryExplanation, R::transcriptionCard, R::topDivider,
                                          R::languagePicker, R::bottomDivider, R::settings, R::checkForUpdates,
                                          R::quit}));
        auto* line = qobject_cast<DeliveryExplanationRow*>(menu->rowWidget(R::deliveryExplanation));
        EXPECT_EQ(line->symbol(), QStringLiteral("text.cursor"));
        EXPECT_EQ(line->text(), QStringLiteral("Text is inserted where your cursor is"));
        auto* settings = qobject_cast<MenuItemRow*>(menu->rowWidget(R::settings));
        EXPECT_EQ(settings->label(), QStringLiteral("Settings..."));
        EXPECT_EQ(settings->shortcut(), QStringLiteral("Ctrl+,"));
        EXPECT_EQ(qobject_cast<MenuItemRow*>(menu->rowWidget(R::quit))->shortcut(), QStringLiteral("Ctrl+Q"));
        EXPECT_EQ(qobject_cast<MenuItemRow*>(menu->rowWidget(R::checkForUpdates))->label(),
                  QStringLiteral("Check for Updates..."));
        EXPECT_EQ(menu->width(), 300);
    }
    {
        // Declared before the menu, so that the factories are in place when the rows are built and
        // are removed only after the menu is gone.
        AllRowsContributed all;
        MenuWorld w;
        w.deviceSystem->devices = {{7, 1, QStringLiteral("phone-1"), QStringLiteral("Phone"),
                                    AudioTransport::continuityCaptureWireless}};
        // The manager has to know the phone before it can be chosen by its id on the next line.
        w.devices->refreshDevices();
        w.devices->setSelectedDeviceUID(QStringLiteral("phone-1"));
        w.status.setRecordingMode(RecordingMode::meeting);
        w.status.setStatus(AppStatus::recording());
        w.status.showToast(QStringLiteral("toast"));
        w.status.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(), QStringLiteral("banner")});
        w.status.setMemoryRecommendation(MemoryRecommendation{MemoryRecommendation::Kind::switchToLightweight, "m"});
        w.status.setLlmLoading(true);
        MenuCommands sessions;
        sessions.sessionCaptureAvailable = [] { return true; };
        auto menu = dropdown(w, sessions);
        // Session mode: the session button, never the promote row; the hot-key banner needs status ready.
        EXPECT_EQ(menu->rows(),
                  (QList<R>{R::toastBanner, R::actionBanner, R::statusRow, R::deliveryExplanation, R::transcriptionCard,
                            R::sessionStartButton, R::topDivider, R::iPhoneMicrophone, R::languagePicker,
                            R::captureModeToggle, R::spillRecoveryCard, R::formatGrid, R::memoryRecommendation,
                            R::llmLoadingIndicator, R::bottomDivider, R::lastSession, R::settings, R::checkForUpdates,
                            R::quit}));
        EXPECT_EQ(qobject_cast<DeliveryExplanationRow*>(menu->rowWidget(R::deliveryExplanation))->symbol(),
                  QStringLiteral("macwindow"));

        // A Talk capture, hot key inactive while ready: the promote row; then the banner order.
        w.status.setRecordingMode(RecordingMode::talk);
        // The menu builds its rows anew only when the event loop runs. Without this the checks
        // would still see the earlier rows.
        spin();
        EXPECT_TRUE(menu->rows().contains(R::promoteToMeeting));
        EXPECT_FALSE(menu->rows().contains(R::sessionStartButton));
        // The same Talk recording in a menu that was given no session check: the promote row
        // depends on that command too, not only on mode and status.
        EXPECT_FALSE(dropdown(w)->rows().contains(R::promoteToMeeting)) << "offered while sessions cannot be recorded";
        w.status.setStatus(AppStatus::ready());
        w.status.setHotkeyInactive(true);
        // This hides the recommendation without deleting it, so that taking the flag back below is
        // enough to show the row again.
        w.status.setMemoryRecommendationDismissed(true);
        w.deviceSystem->devices.clear();  // the phone went away
        w.devices->refreshDevices();
        spin();
        EXPECT_EQ(menu->rows().mid(0, 3), (QList<R>{R::toastBanner, R::hotkeyInactiveBanner, R::actionBanner}));
        EXPECT_FALSE(menu->rows().contains(R::memoryRecommendation));
        EXPECT_FALSE(menu->rows().contains(R::iPhoneMicrophone));
        EXPECT_FALSE(menu->rows().contains(R::promoteToMeeting));
        // From the 19 rows of before, the memory recommendation, the phone and the session button
        // are gone and the hot-key banner has come: 19 - 3 + 1 = 17.
        EXPECT_EQ(menu->rows().size(), 17);
        w.status.setMemoryRecommendationDismissed(false);
        w.status.setRecordingMode(RecordingMode::meeting);
        spin();
        // The recommendation and the session button are back, 17 + 2 = 19. It is not the same set
        // as at first: the phone is still away and the hot-key banner stays.
        EXPECT_EQ(menu->rows().size(), 19);
    }
}

TEST(MenuDropdown, StatusSectionShowsWarningDotAndHint) {
    MenuWorld w;
    w.settings.setHotkeyName(QStringLiteral("F5"));
    w.status.setStatus(AppStatus::ready());
    w.status.setLlmUnavailable(true);
    StatusBarSection warning(w.status, w.settings);
    EXPECT_TRUE(warning.showsWarningDot());
    // The spoken name joins the status and the hint with a comma, and the hint names the key from
    // the settings.
    EXPECT_EQ(warning.accessibleName(), QString::fromUtf8("Ready — model not loaded, Hold F5 to talk"));
    w.status.setStatus(AppStatus::error(QStringLiteral("failed")));
    StatusBarSection error(w.status, w.settings);
    // The model still counts as unavailable here, yet the error state shows no dot, and its name
    // carries neither the hint nor the message "failed".
    EXPECT_FALSE(error.showsWarningDot());
    EXPECT_EQ(error.statusText(), QStringLiteral("Error"));
    EXPECT_EQ(error.accessibleName(), QStringLiteral("Error"));
}

TEST(MenuDropdown, SettingsQuitAndUpdatesReachTheirActions) {
    MenuWorld w;
    int quits = 0, closes = 0, checks = 0, windows = 0;
    MenuCommands commands;
    commands.quit = [&] { ++quits; };
    auto menu = dropdown(w, commands, [&] { ++closes; }, [&] { ++checks; });
    QSignalSpy requested(&SettingsOpener::shared(), &SettingsOpener::settingsWindowRequested);
    {
        LogCapture log;
        // No function to open the window is set yet. The click must still close the menu and emit
        // the request, and it leaves a line in the log.
        qobject_cast<MenuItemRow*>(menu->rowWidget(R::settings))->click();
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(requested.count(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Settings window not available yet")));
    }
    SettingsOpener::shared().openWindow = [&] { ++windows; };
    // Ctrl+, and Ctrl+Q through the menu's key monitor.
    menu->keyMonitor()->onOpenSettings();
    spin();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(windows, 1);
    // The opener outlives this test, while the function set above refers to a local counter. Left
    // in place, it would write to a dead variable in a later test.
    SettingsOpener::shared().openWindow = nullptr;
    menu->keyMonitor()->onQuit();
    qobject_cast<MenuItemRow*>(menu->rowWidget(R::quit))->click();
    // One from the shortcut and one from the row, so both ways end in the same command.
    EXPECT_EQ(quits, 2);
    qobject_cast<MenuItemRow*>(menu->rowWidget(R::checkForUpdates))->click();
    EXPECT_EQ(checks, 1);
    // A tab asked for is stored before the settings open.
    SettingsOpener::shared().open(w.settings, SettingsTabType::history, {});
    EXPECT_EQ(w.settings.lastSettingsTab(), SettingsTabType::history);
    // Without the update check or the popover's close, the rows still do no harm.
    auto bare = dropdown(w);
    // Calling an empty std::function throws std::bad_function_call, so the menu has to test each
    // callback before it uses it.
    qobject_cast<MenuItemRow*>(bare->rowWidget(R::checkForUpdates))->click();
    bare->openSettingsFromMenu();
}

namespace {

// Like the program's notice: a rejection (Escape, the window's close) is its Cancel.
class StandInNotice : public QDialog {
public:
    StandInNotice(QWidget* parent, std::function<void()> cancel) : QDialog(parent), cancel_(std::move(cancel)) {}
    // Does not pass on to QDialog::reject(), so the dialog is not hidden here. What happens to it
    // is left to whoever handles the cancel.
    void reject() override {
        if (cancel_) cancel_();
    }

private:
    std::function<void()> cancel_;
};

}  // namespace

// A notice answered with Continue clears the pending flag first: the notice goes without
// being taken for a Cancel, which would give the session's start back the Talk mode.
TEST(MenuDropdown, AnAnsweredNoticeGoesWithoutCancelling) {
    // The factory is shared by all menus. The one found here is kept and put back at the end of
    // the test.
    MenuDropdownView::NoticeFactory before = MenuDropdownView::recordingNoticeFactory();
    // The Continue callback is left unnamed and dropped, since the test plays that answer itself
    // by clearing the pending flag.
    MenuDropdownView::recordingNoticeFactory() = [](QWidget* parent, std::function<void()>,
                                                    std::function<void()> cancel) -> QDialog* {
        return new StandInNotice(parent, std::move(cancel));
    };
    for (const bool accept : {true, false}) {
        MenuWorld w;
        w.status.setStatus(AppStatus::ready());
        int restores = 0;
        MenuCommands commands;
        // Counts how often the earlier mode is given back, which may happen only after a Cancel.
        commands.restoreModeBeforeNotice = [&] { ++restores; };
        auto menu = dropdown(w, commands);
        menu->show();
        w.status.setPendingSessionNotice(true);
        spin();
        QPointer<QDialog> notice = menu->recordingNotice();
        ASSERT_TRUE(notice && notice->isVisible()) << accept;
        // Clearing the flag stands for Continue. Escape instead goes through QDialog's key
        // handling to reject() and from there to the cancel callback.
        if (accept)
            w.status.setPendingSessionNotice(false);
        else
            QTest::keyClick(notice, Qt::Key_Escape);
        spin();
        // Exactly one for a Cancel: taking the notice down afterwards must not count as a second
        // one.
        EXPECT_EQ(restores, accept ? 0 : 1) << accept;
        EXPECT_FALSE(w.status.pendingSessionNotice());
        // The notice may be deleted by now or only hidden. The QPointer covers both, as it is null
        // in the first case.
        if (accept) EXPECT_FALSE(notice && notice->isVisible());
    }
    MenuDropdownView::recordingNoticeFactory() = before;
}

// A toast that comes moves every row down; the rows of before are gone from the screen at
// once, not drawn beside the new ones until their deletion comes round.
TEST(MenuDropdown, ARebuildLeavesNoOldRowOnScreen) {
    MenuWorld w;
    w.status.setStatus(AppStatus::processing());
    auto menu = dropdown(w);
    menu->show();
    spin();
    QPointer<QWidget> old = menu->rowWidget(R::settings);
    ASSERT_TRUE(old && old->isVisible());
    w.status.showToast(QStringLiteral("Recording is busy — wait for the current dictation to finish."));
    // The old row may still exist after this, waiting for its deletion. What counts is that it is
    // no longer visible, which the last check asks for.
    QCoreApplication::processEvents();
    ASSERT_NE(menu->rowWidget(R::settings), old.data()) << "the rows were built anew";
    EXPECT_FALSE(old && old->isVisible());
}

TEST(SessionControls, StartStopAndUnavailableStates) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Press {
        int starts = 0, stops = 0;
    } press;
    // The command reads this variable by reference, so changing it later changes the answer that
    // the button gets.
    bool available = true;
    MenuCommands commands;
    commands.sessionCaptureAvailable = [&] { return available; };
    commands.sessionButtonPressed = [&]() -> QCoro::Task<void> {
        ++press.starts;
        co_return;
    };
    commands.stopSession = [&]() -> QCoro::Task<void> {
        ++press.stops;
        co_return;
    };
    MenuWorld w;
    w.status.setRecordingMode(RecordingMode::meeting);
    w.status.setStatus(AppStatus::ready());
    SessionStartButton button(w.settings, w.status, commands);
    // A fixed present makes the running times below exact.
    button.now = [now] { return now; };
    EXPECT_EQ(button.state(), SessionStartButton::ButtonState::start);
    // No session hot key has been stored yet, so F7 is the default. A stored one replaces it
    // further down.
    EXPECT_EQ(button.buttonLabel(), QStringLiteral("Start session (F7)"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Start session (F7)"));
    EXPECT_EQ(button.accessibleDescription(), QStringLiteral("Same as pressing the session hotkey"));
    EXPECT_FALSE(button.isDimmed());
    button.press();
    spin();
    EXPECT_EQ(press.starts, 1);

    // 3725 seconds are 62 x 60 + 5, shown as 62:05 without hours, and a start 5 seconds in the
    // future is held at 0:00.
    for (const auto& [secs, text] : std::initializer_list<std::pair<qint64, const char*>>{
             {0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3725, "62:05"}, {-5, "0:00"}}) {
        // From the second round on the status is already recording, so the label must follow the
        // start time by itself.
        w.status.setRecordingStartTime(now.addSecs(-secs));
        w.status.setStatus(AppStatus::recording());
        EXPECT_EQ(button.buttonLabel(), QString::fromUtf8("Stop session · ") + QLatin1String(text));
    }
    // The spoken name leaves out the running time, which the visible label carries.
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Stop session"));
    EXPECT_EQ(button.description(), QString::fromUtf8("Recording — transcript and summary appear when you stop."));
    w.status.setRecordingStartTime(std::nullopt);
    // Without a start time the label drops the clock instead of showing 0:00.
    EXPECT_EQ(button.buttonLabel(), QStringLiteral("Stop session"));
    button.press();
    spin();
    EXPECT_EQ(press.stops, 1);

    // A dictation records, the program processes, or this build records no sessions: dimmed and disabled.
    w.defaults.setValue(QStringLiteral("meetingHotkeyName"), QStringLiteral("F9"));
    w.status.setStatus(AppStatus::processing());
    EXPECT_EQ(button.state(), SessionStartButton::ButtonState::unavailable);
    EXPECT_EQ(button.buttonLabel(), QStringLiteral("Start session (F9)"));
    EXPECT_TRUE(button.isDimmed());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.description(), QStringLiteral("Records a conversation or lecture and summarises it."));
    // Changing the variable tells the button nothing by itself. The status change after it is what
    // makes the button ask again.
    available = false;
    w.status.setStatus(AppStatus::ready());
    EXPECT_EQ(button.state(), SessionStartButton::ButtonState::unavailable);
    EXPECT_FALSE(button.isEnabled());
    // Calling press() goes round the disabled widget, so the count staying at 1 shows that the
    // method checks the state itself.
    button.press();
    spin();
    EXPECT_EQ(press.starts, 1);
    // The same status with sessions said to be available gives the start state, so the missing
    // ability alone had dimmed the button.
    EXPECT_EQ(SessionStartButton::buttonState(w.status, true), SessionStartButton::ButtonState::start);
}

TEST(SessionControls, PromoteMakesOneRequestAtATime) {
    int requests = 0;
    // Holds the request open until the test sets it, so the state in between can be looked at. The
    // command keeps its own share of the event, so the waiting coroutine does not depend on the
    // local pointer.
    std::shared_ptr<AsyncEvent> release = std::make_shared<AsyncEvent>();
    MenuCommands commands;
    commands.promoteToMeeting = [&, release]() -> QCoro::Task<void> {
        ++requests;
        co_await *release;
    };
    PromoteToMeetingRow row(commands);
    EXPECT_EQ(row.title(), QStringLiteral("Promote to Session"));
    EXPECT_EQ(row.accessibleName(), QStringLiteral("Promote to Session mode"));
    row.press();
    // The first request is still waiting on the event, so this press must be ignored. The count of
    // 1 below shows it.
    row.press();
    EXPECT_TRUE(row.isPromoting());
    EXPECT_EQ(row.title(), QString::fromUtf8("Switching to Session…"));
    EXPECT_EQ(row.accessibleName(), QStringLiteral("Switching current recording to Session mode"));
    EXPECT_FALSE(row.isEnabled());
    EXPECT_EQ(requests, 1);
    release->set();
    // The waiting coroutine goes on and the row returns to rest only as events are handled, so it
    // is given a little time.
    spin(20);
    EXPECT_FALSE(row.isPromoting());
    EXPECT_EQ(row.title(), QStringLiteral("Promote to Session"));
    // Without a controller the press only comes back.
    PromoteToMeetingRow orphan(MenuCommands{});
    orphan.press();
    spin(20);
    EXPECT_FALSE(orphan.isPromoting());
}
