/*
 * Checks the tray side of the menu, from the status to the pixels and the popover. An appearance
 * is computed from the status and the running build, drawn as a square image, and written to the
 * tray icon by the manager. The manager gathers changes and applies them one turn of the event
 * loop later, which is why many tests call spin() between a setter and a check. The rest covers
 * the recording clock in the icon's title, how clicks and presses open and close the popover, when
 * it may take the keyboard, and where it is placed.
 */
#include "MenuBarTestSupport.h"

#include "menubar/MenuBarAppearance.h"
#include "menubar/MenuBarIcon.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/PopoverWindow.h"
#include "platform/tray/TrayPlacement.h"
#include "support/TestSupport.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using Tint = MenuBarAppearance::Tint;

TEST(MenuBarAppearance, SymbolTemplateAndTintFollowTheState) {
    struct Case {
        AppStatus status;
        bool llmUnavailable;
        const char* symbol;
        bool isTemplate;
        Tint tint;
        QString text;
    };
    // A tint and a template icon exclude each other here: the two tinted rows are the two with
    // isTemplate false. An unloaded model changes the ready state, but recording with the same
    // flag stays red and says only "Recording...". The error row shows "Error" and not its
    // message, and launching without a text falls back to "Starting...".
    const Case cases[] = {
        {AppStatus::launching(QStringLiteral("Downloading speech model...")), false, "arrow.down.circle", true,
         Tint::none, QStringLiteral("Downloading speech model...")},
        {AppStatus::launching(), false, "arrow.down.circle", true, Tint::none, QStringLiteral("Starting...")},
        {AppStatus::error(QStringLiteral("download failed")), false, "exclamationmark.triangle.fill", true, Tint::none,
         QStringLiteral("Error")},
        {AppStatus::ready(), false, "mic.circle", true, Tint::none, QStringLiteral("Ready")},
        {AppStatus::ready(), true, "mic.circle", false, Tint::warning, QString::fromUtf8("Ready — model not loaded")},
        {AppStatus::recording(), true, "mic.circle.fill", false, Tint::recordingRed, QStringLiteral("Recording...")},
        {AppStatus::processing(), false, "hourglass", true, Tint::none, QStringLiteral("Processing audio...")},
    };
    for (const Case& c : cases) {
        // A new world for each case, so that no flag of the case before carries over.
        MenuWorld w;
        w.status.setStatus(c.status);
        w.status.setLlmUnavailable(c.llmUnavailable);
        const auto a = MenuBarAppearance::of(w.status, QStringLiteral("100"));
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(a.symbol, QLatin1String(c.symbol));
        EXPECT_EQ(a.isTemplate, c.isTemplate);
        EXPECT_EQ(a.tint, c.tint);
        EXPECT_EQ(a.statusText, c.text);
        EXPECT_EQ(a.accessibilityLabel, QStringLiteral("Murmurbridge: ") + c.text);
        // Every symbol of the table has art: an empty icon would leave a blank tray slot.
        const QImage img = MenuBarIcon::render(a, 22);
        int painted = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 22; ++x) painted += qAlpha(img.pixel(x, y)) > 0;
        // The square has 22 x 22 = 484 pixels. Asking for more than 40 that are not fully
        // transparent is a low bar that real art clears and a blank image does not.
        EXPECT_GT(painted, 40);
    }
}

TEST(MenuBarAppearance, CloudLabelBadgeAndUpdateDot) {
    struct Case {
        const char* name;
        AppStatus status;
        bool apiMode;
        // Unset and empty differ: an empty name is worded as "the cloud", while an unset one
        // leaves the label and tool tip without a provider and gives the badge the text "Cloud
        // active".
        std::optional<QString> provider;
        // The build on offer, compared with the running build "100" below. In these cases the
        // label mentions an update whenever one is offered, while the dot also needs a higher
        // number and the ready status: 101 shows it when ready but not while recording, and 99
        // does not show it.
        std::optional<QString> offered;
        QString label;
        QString toolTip;
        bool badge;
        QString badgeText;
        bool dot;
    };
    const QString via = QStringLiteral("Text cleanup via ");
    const Case cases[] = {
        {"cloud with a provider", AppStatus::ready(), true, QStringLiteral("Claude"), std::nullopt,
         "Murmurbridge: Ready, " + via + "Claude", via + "Claude", true, via + "Claude", false},
        {"empty provider name", AppStatus::ready(), true, QString(), std::nullopt,
         "Murmurbridge: Ready, " + via + "the cloud", via + "the cloud", true, via + "the cloud", false},
        {"cloud without a label", AppStatus::ready(), true, std::nullopt, std::nullopt, "Murmurbridge: Ready", QString(),
         true, QStringLiteral("Cloud active"), false},
        {"newer build while ready", AppStatus::ready(), false, std::nullopt, QStringLiteral("101"),
         "Murmurbridge: Ready, update available", QString(), false, QString(), true},
        {"newer build while recording", AppStatus::recording(), false, std::nullopt, QStringLiteral("101"),
         "Murmurbridge: Recording..., update available", QString(), false, QString(), false},
        {"older build offered", AppStatus::ready(), false, std::nullopt, QStringLiteral("99"),
         "Murmurbridge: Ready, update available", QString(), false, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuWorld w;
        w.status.setStatus(c.status);
        w.status.setIsAPIMode(c.apiMode);
        w.status.setLlmCloudProviderName(c.provider);
        w.status.setAvailableUpdateBuild(c.offered);
        const auto a = MenuBarAppearance::of(w.status, QStringLiteral("100"));
        EXPECT_EQ(a.accessibilityLabel, c.label);
        EXPECT_EQ(a.toolTip, c.toolTip);
        EXPECT_EQ(a.cloudBadge, c.badge);
        EXPECT_EQ(a.cloudBadgeDescription, c.badgeText);
        EXPECT_EQ(a.updateDot, c.dot);
    }
}

TEST(MenuBarIcon, BadgeAndDotStayInsideTheSquare) {
    MenuBarAppearance a;
    a.symbol = QStringLiteral("mic.circle");
    // The same symbol without badge and dot, as the base that the corner pixel is compared with
    // further down.
    const QImage plain = MenuBarIcon::render(a, 28);
    a.cloudBadge = true;
    a.updateDot = true;
    const QImage both = MenuBarIcon::render(a, 28);
    EXPECT_EQ(both.size(), QSize(28, 28));
    // The dot: orange in the upper-right corner, 5/14 of the side across.
    const QColor corner = both.pixelColor(28 - 5, 5);
    EXPECT_GT(corner.red(), 200);
    EXPECT_GT(corner.green(), 100);
    EXPECT_LT(corner.blue(), 60);
    // The plain icon must not have this colour at the same place, or the colour checks above would
    // prove nothing about the dot.
    EXPECT_EQ(qAlpha(plain.pixel(28 - 5, 5)) > 0 && plain.pixelColor(28 - 5, 5) == corner, false);
    // The badged symbol is smaller: the lower-left quarter still holds it, the top-left corner is free.
    EXPECT_EQ(qAlpha(both.pixel(1, 1)), 0);
}

TEST(MenuBarManager, ABurstOfChangesCostsOneUpdate) {
    MenuWorld w;
    FakeMenuBar bar(w);
    // Lets work queued by the start run first, so that the count taken below is settled and the
    // log holds only what the three changes cause.
    spin();
    LogCapture log;
    const int before = bar.icon->iconWrites;
    w.status.setStatus(AppStatus::ready());
    w.status.setIsToggleMode(true);
    w.status.setLlmUnavailable(true);
    // The first of the three setters schedules the update, and the other two find it scheduled and
    // add nothing.
    EXPECT_TRUE(bar.manager->appearanceUpdateScheduled());
    EXPECT_EQ(bar.icon->iconWrites, before) << "the update waits one turn";
    spin();
    EXPECT_EQ(bar.icon->iconWrites, before + 1);
    EXPECT_FALSE(bar.manager->appearanceUpdateScheduled());
    int updates = 0, coalesced = 0, timings = 0;
    for (const LogEntry& e : log.entries(QStringLiteral("general"))) {
        updates += e.message == QString::fromUtf8("🔄 MenuBar: onChange → updateAppearance()");
        coalesced += e.message == QString::fromUtf8("🔄 MenuBar: onChange coalesced (update already scheduled)");
        if (e.message.startsWith(QString::fromUtf8("🖥 MenuBar: updateAppearance() done in "))) {
            ++timings;
            // The time taken varies from run to run, so the pattern fixes only the form: digits,
            // one decimal, and the status at the very end of the message.
            EXPECT_TRUE(e.message.contains(QRegularExpression(QStringLiteral("in \\d+\\.\\dms — status=ready$"))))
                << e.message.toStdString();
            EXPECT_EQ(e.level, LogLevel::debug);
        }
    }
    // Three changes make three notices: one that leads to the update and two that are merged into
    // it.
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(coalesced, 2);
    EXPECT_EQ(timings, 1);
    EXPECT_EQ(bar.icon->accessibleLabel, QString::fromUtf8("Murmurbridge: Ready — model not loaded"));
    // Observation goes on after the update.
    w.status.setStatus(AppStatus::processing());
    spin();
    EXPECT_EQ(bar.icon->iconWrites, before + 2);
    EXPECT_EQ(bar.icon->statusText, QStringLiteral("Processing audio..."));
}

TEST(MenuBarManager, ClockRunsOnlyForAToggleRecording) {
    struct Case {
        const char* name;
        bool toggle;
        // Seconds between the start and the fixed present. A negative value puts the start in the
        // future, and nullopt leaves it unset.
        std::optional<qint64> startedSecondsAgo;
        bool runs;
        QString title;
    };
    // 65 seconds are 1:05 and 4503 are 75 x 60 + 3, so the minutes run on past 59 without an hours
    // field. A start in the future is held at 0:00. Without a start the timer runs but the title
    // stays empty, and in hold mode there is neither timer nor title.
    const Case cases[] = {
        {"toggle, 65 s", true, 65, true, QStringLiteral(" 1:05")},
        {"toggle, 4503 s", true, 4503, true, QStringLiteral(" 75:03")},
        {"toggle, no start", true, std::nullopt, true, QString()},
        {"toggle, start in the future", true, -30, true, QStringLiteral(" 0:00")},
        {"hold mode", false, 65, false, QString()},
    };
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuWorld w;
        FakeMenuBar bar(w);
        // The clock is replaced before the recording starts, since the title is worked out from
        // it. With the real time the expected texts would not hold.
        bar.manager->now = [now] { return now; };
        w.status.setIsToggleMode(c.toggle);
        // Set before the status turns to recording, so that the first title drawn for the
        // recording already has its start.
        if (c.startedSecondsAgo) w.status.setRecordingStartTime(now.addSecs(-*c.startedSecondsAgo));
        w.status.setStatus(AppStatus::recording());
        spin();
        EXPECT_EQ(bar.manager->isRecordingTimerRunning(), c.runs);
        EXPECT_EQ(bar.icon->title, c.title);
        // Leaving the recording state must stop the timer and clear the title, or an old time
        // would stay beside the icon.
        w.status.setStatus(AppStatus::processing());
        spin();
        EXPECT_FALSE(bar.manager->isRecordingTimerRunning());
        EXPECT_EQ(bar.icon->title, QString());
    }
}

TEST(MenuBarManager, ClicksTogglePopoverAndOutsidePressesCloseIt) {
    MenuWorld w;
    w.status.setStatus(AppStatus::ready());
    FakeMenuBar bar(w);
    // The icon's middle is near 1212. A menu 300 px wide centred there would reach to about 1362,
    // past the screen's 1280, so this place tests the limit at the right edge.
    bar.icon->iconGeometry = QRect(1200, 0, 24, 24);
    bar.icon->click(QPoint(1210, 10));
    ASSERT_TRUE(bar.manager->isPopoverShown());
    PopoverWindow* popover = bar.manager->popover();
    EXPECT_EQ(popover->width(), MenuDropdownView::menuWidth);
    // 4 px under the icon, held 8 px inside the screen's right edge.
    EXPECT_EQ(popover->y(), 24 + 4);
    EXPECT_EQ(popover->x() + popover->width(), 1280 - 8);
    EXPECT_EQ(bar.activations, 1);

    // The same click on the open menu closes it. The turn of the event loop lets the closing
    // finish before the check.
    bar.icon->click(QPoint(1210, 10));
    spin();
    EXPECT_FALSE(bar.manager->isPopoverShown());

    bar.icon->click(QPoint(1210, 10));
    ASSERT_TRUE(bar.manager->isPopoverShown());
    bar.manager->pointerPressed(QPoint(1210, 10));  // the icon's own press: its toggle decides
    EXPECT_TRUE(bar.manager->isPopoverShown());
    // A press inside the popover belongs to its rows and must leave it open.
    bar.manager->pointerPressed(bar.manager->popover()->geometry().center());
    EXPECT_TRUE(bar.manager->isPopoverShown());
    // The popover starts at 1280 - 8 - 300 = 972, so this point lies outside both it and the icon.
    bar.manager->pointerPressed(QPoint(100, 500));
    spin();
    EXPECT_FALSE(bar.manager->isPopoverShown());
}

TEST(MenuBarManager, WithoutTheIconsPlaceThePressAndActivationAreOneClick) {
    MenuWorld w;
    FakeMenuBar bar(w);  // no geometry, as StatusNotifierItem hosts give
    bar.icon->click(QPoint(600, 10));
    ASSERT_TRUE(bar.manager->isPopoverShown());
    EXPECT_EQ(bar.manager->popover()->y(), 10 + TrayPlacement::gapBelowPointer);
    // A click on the icon while open: its press closes the popover, its activation must not reopen it.
    bar.manager->pointerPressed(QPoint(600, 10));
    bar.icon->click(QPoint(600, 10));
    spin();
    EXPECT_FALSE(bar.manager->isPopoverShown());
    // The merging ends with that click: the next activation opens the popover as usual.
    bar.icon->click(QPoint(600, 10));
    EXPECT_TRUE(bar.manager->isPopoverShown());
}

TEST(MenuBarManager, PresentMenuSurfaceKeepsTheKeyboardDuringACapture) {
    struct Case {
        const char* name;
        AppStatus status;
        bool shownBefore;
        // Whether the popover is already open when the menu is asked for.
        bool appActive;
        // What the manager is told when it asks whether the application is active.
        bool focusable;
        // How often the application may be brought to the front. During a capture this is 0, so
        // that the window being dictated into keeps the keyboard.
        int activations;
    };
    const Case cases[] = {
        {"idle, hidden", AppStatus::ready(), false, false, true, 1},
        {"recording, hidden", AppStatus::recording(), false, false, false, 0},
        {"processing, hidden", AppStatus::processing(), false, false, false, 0},
        {"shown and active", AppStatus::ready(), true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuWorld w;
        w.status.setStatus(c.status);
        FakeMenuBar bar(w);
        if (c.shownBefore) {
            bar.manager->showPopover(true);
            // Opening the popover can activate the application by itself. The reset leaves only
            // what presentMenuSurface() does to be counted.
            bar.activations = 0;
        }
        PopoverWindow* before = bar.manager->popover();
        bar.appActive = c.appActive;
        bar.manager->presentMenuSurface();
        ASSERT_TRUE(bar.manager->isPopoverShown());
        EXPECT_EQ(bar.manager->popover()->takesFocus(), c.focusable);
        // The Qt attribute makes show() leave the active window alone. It must always be the
        // opposite of takesFocus(), or a popover that refuses the focus would still take it on
        // appearing.
        EXPECT_EQ(bar.manager->popover()->testAttribute(Qt::WA_ShowWithoutActivating), !c.focusable);
        EXPECT_EQ(bar.activations, c.activations);
        if (c.shownBefore) EXPECT_EQ(bar.manager->popover(), before) << "nothing happens";
    }
    // Shown without focus during a capture, then asked for with the capture over: made anew, focused.
    MenuWorld w;
    w.status.setStatus(AppStatus::recording());
    FakeMenuBar bar(w);
    bar.manager->presentMenuSurface();
    w.status.setStatus(AppStatus::ready());
    bar.manager->presentMenuSurface();
    EXPECT_TRUE(bar.manager->popover()->takesFocus());
    // The first call, during the capture, activates nothing, as the table shows. The one
    // activation comes from the second.
    EXPECT_EQ(bar.activations, 1);
}

// Shown without focus during a capture, then the session button pressed once the capture is
// over: the recording notice asks for the menu, which is made anew to take the focus. The
// window whose button is still handling its click must outlive that click.
TEST(MenuBarManager, AMenuMadeAnewFromItsOwnButtonOutlivesTheClick) {
    MenuWorld w;
    w.status.setRecordingMode(RecordingMode::meeting);
    w.status.setStatus(AppStatus::recording());
    MenuCommands commands;
    // The command below needs the manager, but the commands must be complete before the manager is
    // built. The pointer is filled in afterwards, before the button is pressed.
    FakeMenuBar* bar = nullptr;
    // A QPointer turns null when its object is deleted, so it tells whether the old window still
    // lives without touching freed memory.
    QPointer<PopoverWindow> old;
    bool oldAliveInTheClick = false, oldHiddenInTheClick = false;
    commands.sessionCaptureAvailable = [] { return true; };
    // A QCoro task starts to run at once, and this one never waits. The whole body therefore runs
    // inside the button's click, and the two flags record how the old window stands at that
    // moment.
    commands.sessionButtonPressed = [&]() -> QCoro::Task<void> {
        w.status.setPendingSessionNotice(true);
        bar->manager->presentMenuSurface();
        oldAliveInTheClick = !old.isNull();
        oldHiddenInTheClick = old && !old->isVisible();
        co_return;
    };
    FakeMenuBar fake(w, commands);
    bar = &fake;
    bar->manager->presentMenuSurface();
    old = bar->manager->popover();
    ASSERT_TRUE(old);
    ASSERT_FALSE(old->takesFocus());
    w.status.setStatus(AppStatus::ready());
    spin();
    // The end of the capture alone must not replace the window. It is still the one without focus
    // when the button is pressed, which is the case under test.
    ASSERT_EQ(bar->manager->popover(), old.data());
    QWidget* row = bar->manager->dropdown()->rowWidget(MenuRow::sessionStartButton);
    ASSERT_TRUE(row);
    auto* button = row->findChild<QAbstractButton*>();
    ASSERT_TRUE(button && button->isEnabled());
    button->click();
    EXPECT_TRUE(oldAliveInTheClick);
    EXPECT_TRUE(oldHiddenInTheClick);
    ASSERT_TRUE(bar->manager->isPopoverShown());
    EXPECT_NE(bar->manager->popover(), old.data());
    EXPECT_TRUE(bar->manager->popover()->takesFocus());
    // A deletion asked for with deleteLater() is a posted event that plain event processing,
    // called outside a running loop, may leave waiting. Sending this type by hand, with nullptr
    // for all receivers, carries it out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "deleted once the click is over";
    EXPECT_TRUE(bar->manager->isPopoverShown());
}

TEST(MenuBarManager, TearDownClosesEverything) {
    MenuWorld w;
    w.status.setIsToggleMode(true);
    // A toggle recording with the popover open gives the tear-down something to stop in both
    // places: the running clock and the window.
    w.status.setStatus(AppStatus::recording());
    FakeMenuBar bar(w);
    bar.manager->showPopover(false);
    ASSERT_TRUE(bar.manager->isRecordingTimerRunning());
    bar.manager->tearDown();
    // Work queued before the tear-down gets its turn here and must not start the clock or write
    // the title again.
    spin();
    EXPECT_FALSE(bar.manager->isRecordingTimerRunning());
    EXPECT_FALSE(bar.manager->isPopoverShown());
    EXPECT_EQ(bar.icon->title, QString());
}

TEST(TrayPlacement, UnderTheIconAboveItOrUnderThePointerAlwaysInside) {
    const QRect screen(0, 0, 1280, 800);
    const QSize popover(300, 400);
    struct Case {
        const char* name;
        std::optional<QRect> icon;
        QPoint pointer;
        QPoint origin;
    };
    // The middle of an icon at 600 that is 24 wide is 611 in whole pixels, and less half the
    // popover this gives 461. Below a top panel y is 24 + 4 = 28, and above a bottom one 776 - 4 -
    // 400 = 372. Without an icon the gap is 20 px from the pointer: 10 + 20 = 30, while x = 100 -
    // 150 is held at 8. At y = 790 there is no room below, so it goes above to 370.
    const Case cases[] = {
        {"top panel, middle", QRect(600, 0, 24, 24), {}, {611 - 150, 28}},
        {"top panel, right edge", QRect(1250, 0, 24, 24), {}, {1280 - 8 - 300, 28}},
        {"bottom panel", QRect(600, 776, 24, 24), {}, {461, 776 - 4 - 400}},
        {"no geometry", std::nullopt, {100, 10}, {8, 30}},
        {"no geometry, pointer low", std::nullopt, {640, 790}, {490, 790 - 20 - 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrayPlacement::windowOrigin(popover, c.icon, c.pointer, screen), c.origin);
    }
}
