#include "dictation/HotkeyBusyHUD.h"

#include "DictationFakes.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono_literals;

namespace {

struct HudRig {
    FakeScheduler scheduler;
    HotkeyBusyHUD hud;
    HudRig() {
        hud.schedule = scheduler.scheduler();
        hud.pointerLocation = [] { return QGuiApplication::primaryScreen()->geometry().center(); };
    }
    bool shown() const { return hud.panel() && hud.panel()->isVisible(); }
};

}  // namespace

TEST(HotkeyBusyHUD, ANewerNoticeWinsAndGetsItsOwnFullTime) {
    HudRig rig;
    rig.hud.show(QStringLiteral("Loading models..."));
    ASSERT_TRUE(rig.shown());
    rig.hud.show(QStringLiteral("Recording is busy — wait for the current dictation to finish."));
    EXPECT_EQ(rig.hud.label()->text(), QStringLiteral("Recording is busy — wait for the current dictation to finish."));
    EXPECT_EQ(rig.hud.generation(), 2);
    ASSERT_EQ(rig.scheduler.steps.size(), 2u);
    EXPECT_EQ(rig.scheduler.steps[0].delay, HotkeyBusyHUD::visibleDuration);

    rig.scheduler.steps[0].run();  // the first notice's 2.5 s are up
    EXPECT_FALSE(rig.hud.isFading());
    EXPECT_EQ(rig.scheduler.steps.size(), 2u) << "the older notice schedules no removal";
    rig.scheduler.steps[1].run();  // the second's are
    EXPECT_TRUE(rig.hud.isFading());
    EXPECT_EQ(rig.scheduler.runAll(HotkeyBusyHUD::removeAfterFade), 1);
    EXPECT_FALSE(rig.shown());
}

TEST(HotkeyBusyHUD, ANoticeDuringTheFadeShowsAgainAndOutlivesTheOldRemoval) {
    HudRig rig;
    rig.hud.show(QStringLiteral("one"));
    rig.scheduler.runAll(HotkeyBusyHUD::visibleDuration);
    ASSERT_TRUE(rig.hud.isFading());
    rig.hud.show(QStringLiteral("two"));
    EXPECT_FALSE(rig.hud.isFading());
    EXPECT_EQ(rig.hud.panel()->windowOpacity(), 1.0);
    rig.scheduler.runAll(HotkeyBusyHUD::removeAfterFade);
    EXPECT_TRUE(rig.shown()) << "the earlier notice's removal leaves the newer one up";
}

TEST(HotkeyBusyHUD, LongTextsWrapToAtMostTwoLines) {
    HudRig rig;
    rig.hud.show(QStringLiteral("Short"));
    const QSize oneLine = rig.hud.panel()->size();
    rig.hud.show(QStringLiteral("Hold the push-to-talk key while you speak — or turn on Toggle Mode in Settings › General."));
    const QSize twoLines = rig.hud.panel()->size();
    EXPECT_GT(twoLines.height(), oneLine.height());
    EXPECT_LE(rig.hud.label()->width(), HotkeyBusyHUD::labelMaxWidth);

    rig.hud.show(QString(QStringLiteral("word ")).repeated(200));
    EXPECT_EQ(rig.hud.label()->text().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(rig.hud.label()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(rig.hud.panel()->size().height(), twoLines.height());
}

TEST(HotkeyBusyHUD, SitsCentredJustBelowTheTopOfTheScreenUnderThePointer) {
    HudRig rig;
    rig.hud.show(QStringLiteral("Loading models..."));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen->availableGeometry();
    const QRect frame = rig.hud.panel()->geometry();
    EXPECT_EQ(frame.top(), visible.top() + 12);
    EXPECT_LE(std::abs(frame.center().x() - visible.center().x()), 1);
}

TEST(HotkeyBusyHUD, NeverTakesTheFocusOrClicks) {
    HudRig rig;
    rig.hud.show(QStringLiteral("x"));
    const Qt::WindowFlags flags = rig.hud.panel()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(flags & Qt::WindowTransparentForInput);
    EXPECT_TRUE(rig.hud.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(HotkeyBusyHUD, TypingGoesOnInTheFocusedApplicationWhileItShows) {
    MB_REQUIRE_X11();
    QLineEdit field;
    ASSERT_TRUE(showFocused(field));
    HudRig rig;
    rig.hud.show(QStringLiteral("Loading models..."));
    settle(100);
    strike(KeyCodes::e);
    ASSERT_TRUE(waitUntil([&] { return field.text() == QLatin1String("e"); }));
    EXPECT_TRUE(field.hasFocus());
}
