#include "platform/notifications/FreedesktopNotifier.h"

#include "platform/log/Logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace mb {

FreedesktopNotifier::FreedesktopNotifier(QString appIcon, QDBusConnection bus, QObject* parent)
    : QObject(parent), appIcon_(std::move(appIcon)), bus_(std::move(bus)) {}

void FreedesktopNotifier::notify(const QString& body) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString app = QStringLiteral("Murmurbridge");
    call << app << lastId_ << appIcon_ << app << body << QStringList() << QVariantMap() << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            if (!failureLogged_)
                Logger::general().info("No desktop notification server: {}", pub(reply.error().name()));
            failureLogged_ = true;
            Q_EMIT answered(false);
            return;
        }
        lastId_ = reply.value();
        failureLogged_ = false;
        Q_EMIT answered(true);
    });
}

}  // namespace mb
