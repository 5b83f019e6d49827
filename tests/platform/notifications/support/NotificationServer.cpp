#include "NotificationServer.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <unistd.h>

namespace mb::test {

PrivateBus::PrivateBus() {
    daemon.setChildProcessModifier([parent = ::getpid()] { endWithParent(parent); });
    // The policy scripts/test gives its bus.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + mb::test::sourcePath(u"/tests/support/session-bus.conf"),
                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) return;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    daemon.kill();
    daemon.waitForFinished(2000);
}

QProcessEnvironment PrivateBus::env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    return e;
}

Dunst::Dunst(const PrivateBus& bus) {
    process.setProcessEnvironment(bus.env());
    process.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QStringLiteral("/dev/null")});
}

Dunst::~Dunst() {
    process.terminate();
    if (!process.waitForFinished(2000)) process.kill();
}

bool Dunst::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty() && !qEnvironmentVariableIsEmpty("DISPLAY");
}

namespace {

QByteArray dunstctl(const PrivateBus& bus, const QString& command) {
    QProcess ctl;
    ctl.setProcessEnvironment(bus.env());
    ctl.start(QStringLiteral("dunstctl"), {command});
    ctl.waitForFinished(5000);
    return ctl.readAllStandardOutput();
}

}  // namespace

QList<std::pair<QString, QString>> notificationHistory(const PrivateBus& bus) {
    QList<std::pair<QString, QString>> out;
    const QJsonArray groups =
        QJsonDocument::fromJson(dunstctl(bus, QStringLiteral("history"))).object().value(u"data").toArray();
    for (const QJsonValue& group : groups)
        for (const QJsonValue& n : group.toArray())
            out.push_back({n[u"summary"][u"data"].toString(), n[u"body"][u"data"].toString()});
    return out;
}

void closeAllNotifications(const PrivateBus& bus) { dunstctl(bus, QStringLiteral("close-all")); }

}  // namespace mb::test
