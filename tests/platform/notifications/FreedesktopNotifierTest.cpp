// Notifications through a real notification server (dunst) on a private bus and the test
// display, read back from its history; and a bus without a server.
#include "support/TestSupport.h"

#include "platform/notifications/FreedesktopNotifier.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// A session bus of the test's own, gone with it. It starts no services on demand, so a
// server installed on the machine does not answer unless a test starts it.
struct PrivateBus {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    PrivateBus() {
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished(2000);
    }
    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        return e;
    }
};

struct Dunst {
    QTemporaryDir config;
    QProcess process;
    explicit Dunst(const PrivateBus& bus) {
        process.setProcessEnvironment(bus.env());
        process.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QStringLiteral("/dev/null")});
    }
    ~Dunst() {
        process.terminate();
        if (!process.waitForFinished(2000)) process.kill();
    }
};

// Summary and body of every notification dunst has shown (newest first).
QList<std::pair<QString, QString>> history(const PrivateBus& bus) {
    QProcess ctl;
    ctl.setProcessEnvironment(bus.env());
    ctl.start(QStringLiteral("dunstctl"), {QStringLiteral("history")});
    ctl.waitForFinished(5000);
    QList<std::pair<QString, QString>> out;
    const QJsonArray groups = QJsonDocument::fromJson(ctl.readAllStandardOutput()).object().value(u"data").toArray();
    for (const QJsonValue& group : groups)
        for (const QJsonValue& n : group.toArray())
            out.push_back({n[u"summary"][u"data"].toString(), n[u"body"][u"data"].toString()});
    return out;
}

bool send(FreedesktopNotifier& notifier, const QString& body) {
    bool ok = false, done = false;
    const auto c = QObject::connect(&notifier, &FreedesktopNotifier::answered, [&](bool r) {
        ok = r;
        done = true;
    });
    notifier.notify(body);
    QTest::qWaitFor([&] { return done; }, 5000);
    QObject::disconnect(c);
    return ok;
}

}  // namespace

TEST(FreedesktopNotifier, ShowsTheTextAndEachNotificationReplacesTheLast) {
    if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs dunst and an X display";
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
    QProcess close;
    close.setProcessEnvironment(bus.env());
    close.start(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    close.waitForFinished(5000);
    QList<std::pair<QString, QString>> seen;
    QTest::qWaitFor([&] { return !(seen = history(bus)).isEmpty(); }, 5000);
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
