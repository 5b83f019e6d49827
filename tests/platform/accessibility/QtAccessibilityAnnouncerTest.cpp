#include "platform/accessibility/QtAccessibilityAnnouncer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>

namespace mb::test {
namespace {

TEST(QtAccessibilityAnnouncer, ExposesTheTextAsAnAlertOfTheApplication) {
    QtAccessibilityAnnouncer announcer;
    announcer.announce(QStringLiteral("Recording started"), 90);
    EXPECT_EQ(announcer.text(), "Recording started");
    EXPECT_EQ(announcer.priority(), 90);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&announcer);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
    EXPECT_EQ(iface->text(QAccessible::Name), "Recording started");
    EXPECT_EQ(iface->parent(), QAccessible::queryAccessibleInterface(QCoreApplication::instance()));
}

QList<std::pair<QAccessible::Event, QString>>* seenEvents = nullptr;

void recordEvent(QAccessibleEvent* event) {
    if (seenEvents && event->accessibleInterface())
        seenEvents->append({event->type(), event->accessibleInterface()->text(QAccessible::Name)});
}

TEST(QtAccessibilityAnnouncer, PostsNameChangeThenShowToTheBridge) {
    QList<std::pair<QAccessible::Event, QString>> events;
    seenEvents = &events;
    QAccessible::installUpdateHandler(recordEvent);
    QAccessible::setActive(true);
    if (!QAccessible::isActive()) {
        QAccessible::installUpdateHandler(nullptr);
        seenEvents = nullptr;
        GTEST_SKIP() << "this platform plugin has no accessibility bridge to activate";
    }
    QtAccessibilityAnnouncer announcer;
    announcer.announce(QStringLiteral("Copied"), 50);
    QAccessible::installUpdateHandler(nullptr);
    seenEvents = nullptr;

    const QList<std::pair<QAccessible::Event, QString>> expected{{QAccessible::NameChanged, "Copied"},
                                                                 {QAccessible::ObjectShow, "Copied"}};
    EXPECT_EQ(events, expected);
}

TEST(QtAccessibilityAnnouncer, OneApplicationAnnouncer) {
    QtAccessibilityAnnouncer* a = QtAccessibilityAnnouncer::forApplication();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, QtAccessibilityAnnouncer::forApplication());
    EXPECT_EQ(a->parent(), QCoreApplication::instance());
}

}  // namespace
}  // namespace mb::test
