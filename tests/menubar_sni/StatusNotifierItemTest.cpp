// The tray icon where a StatusNotifierItem watcher and host run (KDE, GNOME's AppIndicator
// extension, most panels): what a host reads of it over D-Bus, and its activation.
#include "support/TestSupport.h"
#include "PrivateDisplay.h"

#include "audio/AudioDeviceManager.h"
#include "menubar/MenuBarManager.h"
#include "menubar/PopoverWindow.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/tray/SystemTrayIcon.h"
#include "platform/tray/TrayPlacement.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace mb;
using namespace mb::test;

namespace {

// Before main: a session bus of this binary alone, so the watcher and the host it sees are ours.
const bool privateBus = test::startPrivateSessionBus().has_value();

// The host's own connection: calls into the program then go over the bus, marshalled as a
// host in another process would see them.
QDBusConnection hostBus() {
    static QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mb-test-host"));
    return c;
}

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// A call over the host's connection, answered or given up within the time. QtDBus's own
// blocking call (BlockWithGui, 3 s) was seen never to return, in one run in 160 beside
// other tests, while its reply was due; this wait has a deadline of its own.
QDBusMessage hostCall(const QDBusMessage& call, int timeoutMs = 3000) {
    const QDBusPendingCall pending = hostBus().asyncCall(call, timeoutMs);
    waitFor([&] { return pending.isFinished(); }, timeoutMs + 1000);
    if (!pending.isFinished()) return call.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer in time"));
    return pending.reply();
}

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = hostCall(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The pixels of the item's icon, all sizes in a row (a(iiay)).
QByteArray iconPixels(const QString& service, const QString& path) {
    const QVariant v = property(service, path, itemInterface, QStringLiteral("IconPixmap"));
    const QDBusArgument arg = v.value<QDBusArgument>();
    QByteArray all;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        all += bytes;
    }
    arg.endArray();
    return all;
}

// The title of the item's tooltip ((sa(iiay)ss)).
QString toolTipTitle(const QString& service, const QString& path) {
    const QDBusArgument arg = property(service, path, itemInterface, QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

}  // namespace

TEST(StatusNotifierItem, HostReadsIconAndTooltipAndActivationOpensAtThePointer) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    if (!privateBus) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    if (!hasProgram(QStringLiteral("status-notifier-watcher")))
        GTEST_SKIP() << "needs status-notifier-watcher (haskell-status-notifier-item-utils, scripts/install-deps)";
    QDBusConnection bus = hostBus();
    ASSERT_TRUE(bus.isConnected());
    Helper watcher(QStringLiteral("status-notifier-watcher"), {});
    ASSERT_TRUE(waitFor([&] { return bus.interface()->isServiceRegistered(watcherService).value(); }, 10000))
        << "the watcher did not come up on the bus";

    // The test is the tray host.
    const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(bus.registerService(host));
    QDBusMessage reg = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                      QStringLiteral("RegisterStatusNotifierHost"));
    reg << host;
    // The watcher takes its name a moment before its object answers.
    QDBusMessage registered;
    ASSERT_TRUE(waitFor([&] {
        registered = hostCall(reg);
        return registered.type() == QDBusMessage::ReplyMessage;
    })) << registered.errorName().toStdString() << " " << registered.errorMessage().toStdString();
    ASSERT_TRUE(property(watcherService, watcherPath, watcherService, QStringLiteral("IsStatusNotifierHostRegistered")).toBool());

    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    status.announce = [](const QString&, int) {};
    AudioDeviceManager devices{std::make_shared<FakeAudioDeviceSystem>(), QString(), [](const QString&) {}};
    status.setStatus(AppStatus::ready());
    MenuBarManager menu(status, settings, &devices, MenuCommands{});
    menu.start();
    ASSERT_NE(qobject_cast<SystemTrayIcon*>(menu.statusItem()), nullptr) << "a host runs, yet no tray icon";

    QString service, path = QStringLiteral("/StatusNotifierItem");
    ASSERT_TRUE(waitFor([&] {
        const QStringList items =
            property(watcherService, watcherPath, watcherService, QStringLiteral("RegisteredStatusNotifierItems"))
                .toStringList();
        if (items.isEmpty()) return false;
        const QString item = items.first();
        const int slash = item.indexOf(QLatin1Char('/'));
        service = slash < 0 ? item : item.left(slash);
        if (slash >= 0) path = item.mid(slash);
        return true;
    }, 10000)) << "the icon never registered with the watcher";

    EXPECT_EQ(toolTipTitle(service, path), QStringLiteral("Murmurbridge: Ready"));
    EXPECT_FALSE(menu.statusItem()->geometry().has_value()) << "hosts tell no place";
    const QByteArray ready = iconPixels(service, path);
    EXPECT_FALSE(ready.isEmpty());
    status.setStatus(AppStatus::error(QStringLiteral("download failed")));
    ASSERT_TRUE(waitFor([&] { return toolTipTitle(service, path) == QLatin1String("Murmurbridge: Error"); }));
    const QByteArray error = iconPixels(service, path);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(ready, error) << "the icon does not change with the state";

    // The host's activation comes with the click on its own icon: the popover opens under the pointer.
    ASSERT_TRUE(xdotool({"mousemove", "640", "12"}));
    settleFor(100);
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, itemInterface, QStringLiteral("Activate"));
    activate << 640 << 12;
    bus.asyncCall(activate);
    ASSERT_TRUE(waitFor([&] { return menu.isPopoverShown(); })) << "Activate opened nothing";
    EXPECT_EQ(menu.popover()->y(), 12 + TrayPlacement::gapBelowPointer);
    EXPECT_EQ(menu.popover()->x(), 640 - menu.popover()->width() / 2);
}
