#include "platform/portal/DesktopPortal.h"

#include "platform/log/Logger.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace mb {

const QString DesktopPortal::service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPortal::objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

}  // namespace

// Waits for one Request's Response, or for the portal to go away. Main thread only.
class PortalRequestWaiter : public QObject {
    Q_OBJECT
public:
    bool done = false;
    PortalResponse response;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results) {
        if (done) return;
        response.code = code <= 2 ? PortalResponse::Code(code) : PortalResponse::Code::failed;
        response.results = results;
        finish();
    }
    void onPortalLeft() {
        if (done) return;
        response.code = PortalResponse::Code::portalLeft;
        finish();
    }

Q_SIGNALS:
    void finished();

private:
    void finish() {
        done = true;
        Q_EMIT finished();
    }
};

PortalResponse leftResponse() {
    PortalResponse r;
    r.code = PortalResponse::Code::portalLeft;
    return r;
}

QString portalResponseText(PortalResponse::Code code) {
    switch (code) {
    case PortalResponse::Code::success: return QStringLiteral("success");
    case PortalResponse::Code::cancelled: return QStringLiteral("cancelled");
    case PortalResponse::Code::failed: return QStringLiteral("failed");
    case PortalResponse::Code::portalLeft: return QStringLiteral("portal left the bus");
    case PortalResponse::Code::callRefused: return QStringLiteral("call refused");
    }
    return QStringLiteral("failed");
}

DesktopPortal::DesktopPortal(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    watcher_ = new QDBusServiceWatcher(service, connection_,
                                       QDBusServiceWatcher::WatchForRegistration |
                                           QDBusServiceWatcher::WatchForUnregistration,
                                       this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { Q_EMIT portalAppeared(); });
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { Q_EMIT portalLeft(); });
}

DesktopPortal::~DesktopPortal() = default;

QDBusConnection DesktopPortal::ownSessionConnection(const QString& name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

bool DesktopPortal::isOnBus() const {
    if (!connection_.isConnected() || !connection_.interface()) return false;
    // Asked of the bus daemon, which answers at once; the portal itself is not involved.
    return connection_.interface()->isServiceRegistered(service).value();
}

QCoro::Task<bool> DesktopPortal::isReachable() {
    if (!connection_.isConnected()) co_return false;
    QPointer<DesktopPortal> self(this);
    QDBusMessage has = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    has.setArguments(QVariantList() << service);
    const QDBusMessage owner = co_await connection_.asyncCall(has);
    if (!self) co_return false;
    if (owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool()) co_return true;
    const QDBusMessage list = co_await connection_.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    if (!self || list.type() != QDBusMessage::ReplyMessage) co_return false;
    co_return list.arguments().value(0).toStringList().contains(service);
}

QCoro::Task<bool> DesktopPortal::registerApp(const QString& appId) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, objectPath, QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                    QStringLiteral("Register"));
    m.setArguments(QVariantList() << appId << QVariantMap());
    const QDBusMessage reply = co_await connection_.asyncCall(m);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<std::optional<uint>> DesktopPortal::version(const QString& interface) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m.setArguments(QVariantList() << interface << QStringLiteral("version"));
    const QDBusMessage reply = co_await connection_.asyncCall(m);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    bool ok = false;
    const uint v = reply.arguments().first().value<QDBusVariant>().variant().toUInt(&ok);
    if (!ok) co_return std::nullopt;
    co_return v;
}

QString DesktopPortal::newToken(const QString& prefix) {
    return QStringLiteral("mb_%1_%2").arg(prefix).arg(++nextToken_);
}

QString DesktopPortal::requestPath(const QString& token) const {
    QString sender = connection_.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QCoro::Task<PortalResponse> DesktopPortal::request(const QString& interface, const QString& method,
                                                   QVariantList arguments, QVariantMap options) {
    if (!connection_.isConnected()) co_return leftResponse();
    const QString token = newToken(method);
    QString handle = requestPath(token);
    options.insert(QStringLiteral("handle_token"), token);
    auto waiter = std::make_unique<PortalRequestWaiter>();
    // Subscribed before the call: the portal may answer before its reply reaches us.
    connection_.connect(service, handle, requestInterface, QStringLiteral("Response"), waiter.get(),
                        SLOT(onResponse(uint, QVariantMap)));
    connect(this, &DesktopPortal::portalLeft, waiter.get(), &PortalRequestWaiter::onPortalLeft);
    connect(this, &QObject::destroyed, waiter.get(), &PortalRequestWaiter::onPortalLeft);

    QDBusMessage m = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    arguments.append(options);
    m.setArguments(arguments);
    QPointer<DesktopPortal> self(this);
    const QDBusMessage reply = co_await connection_.asyncCall(m);
    if (!self) co_return leftResponse();
    auto unsubscribe = [&] {
        connection_.disconnect(service, handle, requestInterface, QStringLiteral("Response"), waiter.get(),
                               SLOT(onResponse(uint, QVariantMap)));
    };
    if (reply.type() != QDBusMessage::ReplyMessage) {
        unsubscribe();
        const bool left = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                          reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                          reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
        PortalResponse refused;
        refused.code = left ? PortalResponse::Code::portalLeft : PortalResponse::Code::callRefused;
        refused.error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        co_return refused;
    }
    const QString given = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!given.isEmpty() && given != handle && !waiter->done) {
        // Portals before 0.9 ignore the token; follow the path they chose.
        unsubscribe();
        handle = given;
        connection_.connect(service, handle, requestInterface, QStringLiteral("Response"), waiter.get(),
                            SLOT(onResponse(uint, QVariantMap)));
    }
    if (!waiter->done) co_await qCoro(waiter.get(), &PortalRequestWaiter::finished);
    if (!self) co_return leftResponse();
    unsubscribe();
    co_return PortalResponse(waiter->response);
}

QCoro::Task<QDBusMessage> DesktopPortal::call(const QString& interface, const QString& method, QVariantList arguments) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    m.setArguments(arguments);
    co_return co_await connection_.asyncCall(m);
}

void DesktopPortal::closeSession(const QString& sessionHandle) {
    if (sessionHandle.isEmpty() || !connection_.isConnected()) return;
    QDBusMessage m = QDBusMessage::createMethodCall(service, sessionHandle, sessionInterface, QStringLiteral("Close"));
    m.setAutoStartService(false);
    connection_.asyncCall(m);
}

}  // namespace mb

#include "DesktopPortal.moc"
