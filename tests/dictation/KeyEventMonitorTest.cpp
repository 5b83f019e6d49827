#include "dictation/KeyEventMonitor.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;

namespace {

struct MenuWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    int settings = 0;
    int quits = 0;
    KeyEventMonitor monitor{[this] { ++settings; }, [this] { ++quits; }};
    KeyEventNSView* view = monitor.makeView(&window);

    MenuWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        field->setFocus();
    }
};

}  // namespace

TEST(KeyEventMonitor, CtrlCommaOpensTheSettingsAndCtrlQQuits) {
    MenuWindow menu;
    EXPECT_TRUE(menu.view->hasMonitor());
    // A window shortcut on the same keys does not get them first.
    QAction shortcut(&menu.window);
    shortcut.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menu.window.addAction(&shortcut);
    int shortcutFired = 0;
    QObject::connect(&shortcut, &QAction::triggered, [&] { ++shortcutFired; });
    QTest::keyClick(menu.field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(menu.settings, 1);
    QTest::keyClick(menu.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(menu.quits, 1);
    EXPECT_EQ(shortcutFired, 0);
    EXPECT_TRUE(menu.field->text().isEmpty()) << "the shortcuts do not reach the window's controls";
}

TEST(KeyEventMonitor, OtherKeysPassThroughUntouched) {
    MenuWindow menu;
    QTest::keyClick(menu.field, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(menu.field, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClicks(menu.field, QStringLiteral("q,"));
    EXPECT_EQ(menu.settings + menu.quits, 0);
    EXPECT_EQ(menu.field->text(), QStringLiteral("q,"));
}

TEST(KeyEventMonitor, ListensOnlyWhileInAWindowAndOnceAcrossWindows) {
    MenuWindow menu;
    QWidget other;
    menu.view->setParent(&other);
    EXPECT_TRUE(menu.view->hasMonitor());
    QTest::keyClick(menu.field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(menu.settings, 1) << "one monitor, one call";

    menu.view->setParent(nullptr);
    EXPECT_FALSE(menu.view->hasMonitor());
    QTest::keyClick(menu.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(menu.quits, 0);
    delete menu.view;
}

TEST(KeyEventMonitor, UpdatingTheViewReplacesItsCallbacks) {
    MenuWindow menu;
    int replaced = 0;
    KeyEventMonitor{[&] { ++replaced; }, nullptr}.updateView(*menu.view);
    QTest::keyClick(menu.field, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(menu.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(menu.settings, 0);
    EXPECT_TRUE(menu.field->text().isEmpty()) << "swallowed even without a callback";
}
