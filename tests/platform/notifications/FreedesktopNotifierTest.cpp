// Notifications through a real notification server (dunst) on a private bus and the test
// display, read back from its history; and a bus without a server.
#include "NotificationServer.h"
#include "support/TestSupport.h"

#include "platform/notifications/FreedesktopNotifier.h"

#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

bool send(FreedesktopNotifier& notifier, const QString& body) {
    bool ok = false, done = false;
    const auto c = QObject::connect(&notifier, &FreedesktopNotifier::answered, [&](bool r) {
        ok = r;
        done = true;
    });
    notifier.notify(body);
    // Every notification is answered, shown or not: a missing answer fails here, not as a refusal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000)) << "no answer for " << body.toStdString();
    QObject::disconnect(c);
    return ok;
}

}  // namespace

TEST(FreedesktopNotifier, ShowsTheTextAndEachNotificationReplacesTheLast) {
    if (!Dunst::available()) GTEST_SKIP() << "needs dunst and an X display";
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    Dunst dunst(bus);
    auto connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("notifier-shown"));
    FreedesktopNotifier notifier(QStringLiteral("murmurbridge"), connection);
    // dunst takes the name a moment after it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return send(notifier, QStringLiteral("Recovered session saved")); }, 10000));
    const uint first = notifier.lastId();
    EXPECT_NE(first, 0u);
    ASSERT_TRUE(send(notifier, QStringLiteral("Second toast")));
    EXPECT_EQ(notifier.lastId(), first) << "the second replaces the first";
    // History holds what was closed; closing all moves the one shown there.
    closeAllNotifications(bus);
    QList<std::pair<QString, QString>> seen;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(seen = notificationHistory(bus)).isEmpty(); }, 5000))
        << "nothing reached dunst's history";
    ASSERT_EQ(seen.size(), 1) << "a burst shows as one";
    EXPECT_EQ(seen[0], std::pair(QStringLiteral("Murmurbridge"), QStringLiteral("Second toast")));
}

TEST(FreedesktopNotifier, WithoutAServerOneLogLineAndNothingElse) {
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    auto connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("notifier-none"));
    LogCapture logs;
    FreedesktopNotifier notifier(QStringLiteral("murmurbridge"), connection);
    EXPECT_FALSE(send(notifier, QStringLiteral("one")));
    EXPECT_FALSE(send(notifier, QStringLiteral("two")));
    int lines = 0;
    for (const LogEntry& e : logs.entries())
        if (e.message.contains(QStringLiteral("No desktop notification server"))) ++lines;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(notifier.lastId(), 0u);
}
