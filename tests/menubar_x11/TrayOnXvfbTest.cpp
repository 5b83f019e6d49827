// The tray icon and its popover on a real X display with a real tray host (trayer, XEmbed):
// what the screen shows, where the popover opens, and where clicks and keys go.
#include "TrayWorld.h"

#include "menubar/MenuBarAppearance.h"
#include "menubar/MenuBarIcon.h"
#include "menubar/PopoverWindow.h"
#include "platform/tray/TrayFallbackWindow.h"
#include "platform/tray/TrayIcon.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// A window that counts the presses it receives.
class PressTarget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

// Photographs one fixed patch of the screen in four states and compares every pair, so a state
// that left the icon as it was would fail against the one before it.
TEST(TrayOnXvfb, IconPixelsShowTheState) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    TrayWorld w;
    MB_REQUIRE_TRAY(w);
    ASSERT_TRUE(w.startMenu()) << "the tray never embedded the icon";
    const QRect place = *w.iconPlace();
    EXPECT_GE(place.width(), 16);

    struct Shot {
        const char* name;
        AppStatus status;
        QImage image;
    };
    // The order is a contract with the checks at the end, which pick ready, recording and error by
    // index 0, 1 and 2.
    Shot shots[] = {{"ready", AppStatus::ready(), {}},
                    {"recording", AppStatus::recording(), {}},
                    {"error", AppStatus::error(QStringLiteral("download failed")), {}},
                    {"processing", AppStatus::processing(), {}}};
    for (Shot& s : shots) {
        w.status.setStatus(s.status);
        // The grab reads real screen pixels, so the event loop has to run for a while first, or
        // the picture could still be that of the previous state.
        settleFor(300);
        s.image = grabScreen(place);
    }
    // Starting j at i + 1 skips self-comparison and mirrored pairs: four shots give six
    // comparisons. In a 24x24 patch of 576 pixels, more than 0.05 means at least 29 differing
    // pixels.
    for (size_t i = 0; i < std::size(shots); ++i)
        for (size_t j = i + 1; j < std::size(shots); ++j)
            EXPECT_GT(differingShare(shots[i].image, shots[j].image), 0.05)
                << shots[i].name << " and " << shots[j].name << " look the same on screen";
    // Recording is red, the others are not.
    const auto reddish = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // The comparison adds 0 or 1. All three channels matter: (220, 40, 40) counts,
                // while white at (255, 255, 255) has enough red but fails on green and blue.
                n += c.red() > 180 && c.green() < 110 && c.blue() < 110;
            }
        return n;
    };
    EXPECT_GT(reddish(shots[1].image), 20);
    EXPECT_EQ(reddish(shots[0].image), 0);
    EXPECT_EQ(reddish(shots[2].image), 0);
}

TEST(TrayOnXvfb, ClickOpensBelowTheIconAndAClickElsewhereClosesAndArrives) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    TrayWorld w;
    MB_REQUIRE_TRAY(w);
    w.status.setStatus(AppStatus::ready());
    ASSERT_TRUE(w.startMenu());
    const QRect icon = *w.iconPlace();
    PressTarget target;
    // Covers x 100 to 299 and y 400 to 519, so the click at (200, 460) further down lands in its
    // middle.
    target.setGeometry(100, 400, 200, 120);
    target.show();
    ASSERT_TRUE(waitFor([&] { return target.isVisible(); }));
    settleFor(200);

    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(waitFor([&] { return w.menu->isPopoverShown(); }));
    PopoverWindow* popover = w.menu->popover();
    settleFor(200);
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it
    // and + 4 the gap. An icon 24 high at the top edge has bottom 23, which puts the popover at
    // 28.
    EXPECT_EQ(popover->frameGeometry().top(), icon.bottom() + 1 + 4);
    // 1280 is the width of the Xvfb screen, and 8 the margin the popover keeps from its right
    // edge.
    EXPECT_LE(popover->frameGeometry().right(), 1280 - 8);
    EXPECT_EQ(popover->width(), 300);

    // A second click on the icon closes it, a third opens it again: no close-and-reopen.
    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(waitFor([&] { return !w.menu->isPopoverShown(); }));
    // Seeing the popover closed once is not enough, because a late reopen from the same click
    // would come after that. The wait gives it time to show before the state is checked again.
    settleFor(300);
    EXPECT_FALSE(w.menu->isPopoverShown());
    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(waitFor([&] { return w.menu->isPopoverShown(); }));

    ASSERT_TRUE(clickAt(QPoint(200, 460)));
    EXPECT_TRUE(waitFor([&] { return !w.menu->isPopoverShown(); })) << "a click outside left the popover open";
    // Exactly one press is expected: a click delivered twice would move the count past 1 and run
    // into the timeout.
    EXPECT_TRUE(waitFor([&] { return target.presses == 1; })) << "the click outside did not reach its window";
}

TEST(TrayOnXvfb, DuringACaptureTheFocusedFieldKeepsTheKeys) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    TrayWorld w;
    MB_REQUIRE_TRAY(w);
    ASSERT_TRUE(w.startMenu());
    QLineEdit field;
    field.setGeometry(100, 400, 300, 40);
    field.show();
    field.activateWindow();
    field.setFocus();
    // The field must hold the focus before the popover opens, otherwise the later checks would say
    // nothing about whether the popover took it.
    ASSERT_TRUE(waitFor([&] { return field.hasFocus(); }));
    // The state is set first so that the popover opens while a recording is already under way.
    w.status.setStatus(AppStatus::recording());
    w.menu->presentMenuSurface();
    ASSERT_TRUE(waitFor([&] { return w.menu->isPopoverShown(); }));
    settleFor(300);
    EXPECT_TRUE(field.hasFocus());
    // No window is named, so the keys go wherever the X server has its focus. Text in the field
    // therefore shows the real key routing, beyond what Qt reports with hasFocus().
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "abc"}));
    EXPECT_TRUE(waitFor([&] { return field.text() == QLatin1String("abc"); })) << field.text().toStdString();
    EXPECT_TRUE(w.menu->isPopoverShown());
}

TEST(TrayOnXvfb, WithoutATrayHostTheWindowShowsTheStateAndOpensThePopover) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    ASSERT_FALSE(trayHostRuns());
    // Qt keeps a tray it once saw for the rest of the process; ctest runs each case alone.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "an earlier case of this process showed a tray; run this case on its own";
    TrayWorld w;
    w.status.setIsToggleMode(true);
    // A start 65 seconds ago reads as 1:05. The check below also takes 1:06, since a second may
    // pass while the window comes up.
    w.status.setRecordingStartTime(QDateTime::currentDateTimeUtc().addSecs(-65));
    w.status.setStatus(AppStatus::recording());
    ASSERT_TRUE(w.startMenu());
    // The cast gives null for any other kind of status item, so the assertion after it also tells
    // which kind was chosen.
    auto* fallback = qobject_cast<TrayFallbackWindow*>(w.menu->statusItem());
    ASSERT_NE(fallback, nullptr) << "no tray host, yet no fallback window";
    ASSERT_TRUE(waitFor([&] { return fallback->window()->isVisible(); }));
    settleFor(200);
    EXPECT_EQ(fallback->window()->windowTitle(), QStringLiteral("Murmurbridge"));
    EXPECT_GE(fallback->window()->width(), 300);
    EXPECT_EQ(fallback->statusText(), QStringLiteral("Recording..."));
    EXPECT_TRUE(fallback->clockText() == QLatin1String("1:05") || fallback->clockText() == QLatin1String("1:06"))
        << fallback->clockText().toStdString();
    EXPECT_EQ(fallback->window()->accessibleName(), QStringLiteral("Murmurbridge: Recording..."));

    const QRect frame = fallback->window()->frameGeometry();
    ASSERT_TRUE(clickAt(frame.center()));
    ASSERT_TRUE(waitFor([&] { return w.menu->isPopoverShown(); }));
    // The same 4 pixel gap as under a tray icon, here measured from the window's frame.
    EXPECT_EQ(w.menu->popover()->frameGeometry().top(), frame.bottom() + 1 + 4);
}
