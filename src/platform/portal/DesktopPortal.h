#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

class QDBusServiceWatcher;

namespace mb {

// The answer of a portal call that reports through a Request object.
struct PortalResponse {
    // 0, 1 and 2 are the portal's own codes; the others are ours.
    enum class Code { success = 0, cancelled = 1, failed = 2, portalLeft = 3, callRefused = 4 };
    Code code = Code::failed;
    QVariantMap results;
    // The D-Bus error of a refused call (logs only).
    QString error;

    bool ok() const { return code == Code::success; }
};

// Public log word of a response code.
QString portalResponseText(PortalResponse::Code code);

// The desktop portal (xdg-desktop-portal) over a D-Bus connection of our own, so that the
// portal identifies us by the app id we register on it and not by whatever Qt's shared
// connection did before. Calls that answer through a Request carry a handle_token and are
// subscribed to before they are sent; a portal that leaves the bus ends every waiting call.
// Main thread only.
class DesktopPortal : public QObject {
    Q_OBJECT
public:
    static const QString service;
    static const QString objectPath;

    explicit DesktopPortal(QDBusConnection connection, QObject* parent = nullptr);
    ~DesktopPortal() override;

    // A private connection to the session bus, under a name of its own.
    static QDBusConnection ownSessionConnection(const QString& name);

    QDBusConnection& connection() { return connection_; }
    bool isConnected() const { return connection_.isConnected(); }
    // The portal's name has an owner now.
    bool isOnBus() const;
    // The portal's name has an owner or the bus can start it.
    QCoro::Task<bool> isReachable();

    // The host registry tells the portal our app id; portals before 1.19 lack it, which is fine.
    QCoro::Task<bool> registerApp(const QString& appId);

    // The interface's "version" property; nothing when the portal does not offer it.
    QCoro::Task<std::optional<uint>> version(const QString& interface);

    // A method whose last argument is the options map and whose answer comes as the
    // Response signal of the returned Request object.
    QCoro::Task<PortalResponse> request(const QString& interface, const QString& method, QVariantList arguments,
                                        QVariantMap options);

    // A plain method call; the reply, or an error message.
    QCoro::Task<QDBusMessage> call(const QString& interface, const QString& method, QVariantList arguments);

    // Closes a session through its Session object; no answer is awaited.
    void closeSession(const QString& sessionHandle);

    // A handle token that is new on this connection ("mb_<prefix>_<n>").
    QString newToken(const QString& prefix);

    // Where the portal will put the Request of this token.
    QString requestPath(const QString& token) const;

Q_SIGNALS:
    void portalAppeared();
    void portalLeft();

private:
    QDBusConnection connection_;
    QDBusServiceWatcher* watcher_ = nullptr;
    quint64 nextToken_ = 0;
};

}  // namespace mb
