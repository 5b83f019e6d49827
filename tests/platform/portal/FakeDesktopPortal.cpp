#include "FakeDesktopPortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>

Q_DECLARE_METATYPE(mb::test::FakeDesktopPortal::Shortcut)

namespace mb::test {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

int connectionCounter = 0;

}  // namespace

QDBusArgument& operator<<(QDBusArgument& a, const FakeDesktopPortal::Shortcut& s) {
    a.beginStructure();
    a << s.id << s.properties;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, FakeDesktopPortal::Shortcut& s) {
    a.beginStructure();
    a >> s.id >> s.properties;
    a.endStructure();
    return a;
}

FakeDesktopPortal::FakeDesktopPortal(const QString& busAddress, QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-portal-%1").arg(++connectionCounter))) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
}

FakeDesktopPortal::~FakeDesktopPortal() { leave(); }

bool FakeDesktopPortal::start() {
    if (!connection_.isConnected()) return false;
    if (!connection_.registerVirtualObject(portalPath, this, QDBusConnection::SubPath)) return false;
    registered_ = connection_.registerService(portalService);
    return registered_;
}

void FakeDesktopPortal::leave() {
    if (!registered_) return;
    registered_ = false;
    connection_.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
    connection_.unregisterService(portalService);
    QDBusConnection::disconnectFromBus(connection_.name());
    sessions_.clear();
    heldReplies_.clear();
    heldResponses_.clear();
    heldKeysyms_.clear();
}

QString FakeDesktopPortal::introspect(const QString&) const { return {}; }

bool FakeDesktopPortal::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    // QtDBus may call this on its own thread; the fake's state belongs to the main thread.
    QMetaObject::invokeMethod(this, [this, message] { handle(message); }, Qt::QueuedConnection);
    return true;
}

QString FakeDesktopPortal::senderPart(const QDBusMessage& message) {
    QString s = message.service();
    if (s.startsWith(QLatin1Char(':'))) s.remove(0, 1);
    return s.replace(QLatin1Char('.'), QLatin1Char('_'));
}

void FakeDesktopPortal::reply(const QDBusMessage& message, const QVariantList& arguments) {
    if (registered_) connection_.send(message.createReply(arguments));
}

void FakeDesktopPortal::error(const QDBusMessage& message, const QString& name, const QString& text) {
    if (registered_) connection_.send(message.createErrorReply(name, text));
}

void FakeDesktopPortal::answerRequest(const QDBusMessage& message, const QString& token, uint code,
                                      const QVariantMap& results) {
    const QString path = portalPath + QStringLiteral("/request/") + senderPart(message) + QLatin1Char('/') + token;
    reply(message, {QVariant::fromValue(QDBusObjectPath(path))});
    auto respond = [this, path, code, results] {
        if (!registered_) return;
        QDBusMessage signal = QDBusMessage::createSignal(path, requestInterface, QStringLiteral("Response"));
        signal.setArguments({code, results});
        connection_.send(signal);
    };
    if (message.member() == holdResponsesOf)
        heldResponses_.append(respond);
    else
        respond();
}

QList<FakeDesktopPortal::Shortcut> FakeDesktopPortal::readShortcuts(const QVariant& value) {
    QList<Shortcut> list;
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> list;
    return list;
}

void FakeDesktopPortal::handle(const QDBusMessage& message) {
    if (!registered_) return;
    const QString iface = message.interface();
    const QString member = message.member();
    const QVariantList args = message.arguments();
    calls.append(iface.section(QLatin1Char('.'), -1) + QLatin1Char('.') + member);

    if (iface == propertiesInterface && member == QLatin1String("Get")) {
        if (holdPropertyReplies) {
            heldReplies_.append(message);
            return;
        }
        const QString asked = args.value(0).toString();
        const uint version = asked == shortcutsInterface       ? globalShortcutsVersion
                             : asked == remoteDesktopInterface ? remoteDesktopVersion
                                                               : 0;
        if (args.value(1).toString() == QLatin1String("version") && version > 0)
            reply(message, {QVariant::fromValue(QDBusVariant(version))});
        else
            error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), QStringLiteral("no such property"));
        return;
    }
    if (iface == registryInterface && member == QLatin1String("Register")) {
        if (!offersRegistry) {
            error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no registry"));
            return;
        }
        registeredAppIds.append(args.value(0).toString());
        reply(message, {});
        return;
    }
    if (iface == sessionInterface && member == QLatin1String("Close")) {
        sessions_.remove(message.path());
        closedByClient.append(message.path());
        reply(message, {});
        return;
    }
    if (iface == remoteDesktopInterface && remoteDesktopVersion > 0 && handleRemoteDesktop(message)) return;
    if (iface == shortcutsInterface && globalShortcutsVersion > 0) {
        const QVariantMap options = args.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(args.last());
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        if (member == QLatin1String("CreateSession")) {
            const QString session = portalPath + QStringLiteral("/session/") + senderPart(message) + QLatin1Char('/') +
                                    options.value(QStringLiteral("session_handle_token")).toString();
            created.append(readShortcuts(options.value(QStringLiteral("shortcuts"))));
            QVariantMap results;
            if (createSessionCode == 0) {
                sessions_.insert(session);
                results.insert(QStringLiteral("session_handle"), session);
                if (bindsAtCreateSession) {
                    bind(created.last());
                    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(boundShortcuts()));
                }
            }
            answerRequest(message, token, createSessionCode, results);
            return;
        }
        const QString session = args.value(0).value<QDBusObjectPath>().path();
        if (!sessions_.contains(session)) {
            error(message, QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such session"));
            return;
        }
        if (member == QLatin1String("ListShortcuts")) {
            answerRequest(message, token, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(boundShortcuts())}});
            return;
        }
        if (member == QLatin1String("BindShortcuts")) {
            const QList<Shortcut> asked = readShortcuts(args.value(1));
            binds.append(asked);
            if (bindCode == 0 && !bindsAtCreateSession) bind(asked);
            answerRequest(message, token, bindCode,
                          bindCode == 0 ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(boundShortcuts())}}
                                        : QVariantMap());
            return;
        }
        if (member == QLatin1String("ConfigureShortcuts") && globalShortcutsVersion >= 2) {
            ++configureCalls;
            reply(message, {});
            return;
        }
    }
    error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("not served"));
}

bool FakeDesktopPortal::handleRemoteDesktop(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    const QString member = message.member();
    if (member == QLatin1String("NotifyKeyboardKeysym")) {
        if (!sessions_.contains(args.value(0).value<QDBusObjectPath>().path())) return false;
        if (holdKeysyms) {
            heldKeysyms_.append(message);
            return true;
        }
        keysyms.append({args.value(2).toInt(), args.value(3).toUInt()});
        reply(message, {});
        return true;
    }
    const QVariantMap options = args.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(args.last());
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    if (member == QLatin1String("CreateSession")) {
        const QString session = portalPath + QStringLiteral("/session/") + senderPart(message) + QLatin1Char('/') +
                                options.value(QStringLiteral("session_handle_token")).toString();
        sessions_.insert(session);
        answerRequest(message, token, 0, {{QStringLiteral("session_handle"), session}});
        return true;
    }
    if (!sessions_.contains(args.value(0).value<QDBusObjectPath>().path())) return false;
    if (member == QLatin1String("SelectDevices")) {
        selectDevicesOptions.append(options);
        // Version 1 (xdg-desktop-portal 1.16 with the KDE and GNOME back ends) passes
        // persist_mode by and issues no restore token.
        answerRequest(message, token, 0, {});
        return true;
    }
    if (member == QLatin1String("Start")) {
        QVariantMap results;
        if (startCode == 0) {
            results.insert(QStringLiteral("devices"), uint(1));
            if (remoteDesktopVersion >= 2) {
                issuedTokens.append(QStringLiteral("restore-%1").arg(issuedTokens.size() + 1));
                results.insert(QStringLiteral("restore_token"), issuedTokens.last());
            }
        }
        answerRequest(message, token, startCode, results);
        return true;
    }
    return false;
}

void FakeDesktopPortal::bind(const QList<Shortcut>& shortcuts) {
    for (const Shortcut& s : shortcuts) {
        const QString preferred = s.properties.value(QStringLiteral("preferred_trigger")).toString();
        // Plasma registers a shortcut without a preferred trigger with no key at all.
        const QString unpreferred = bindsAtCreateSession ? QString() : QStringLiteral("Super+Space");
        bound_.insert(s.id, chooseTrigger ? chooseTrigger(s.id, preferred) : (preferred.isEmpty() ? unpreferred : preferred));
    }
}

QList<FakeDesktopPortal::Shortcut> FakeDesktopPortal::boundShortcuts() const {
    QList<Shortcut> list;
    for (auto it = bound_.cbegin(); it != bound_.cend(); ++it)
        list.append({it.key(), {{QStringLiteral("trigger_description"), it.value()}}});
    return list;
}

void FakeDesktopPortal::releaseHeldReplies() {
    holdPropertyReplies = false;
    const auto replies = std::exchange(heldReplies_, {});
    for (const QDBusMessage& m : replies) handle(m);
    const auto responses = std::exchange(heldResponses_, {});
    for (const auto& r : responses) r();
}

void FakeDesktopPortal::releaseKeysyms() {
    const auto held = std::exchange(heldKeysyms_, {});
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        keysyms.append({it->arguments().value(2).toInt(), it->arguments().value(3).toUInt()});
        reply(*it, {});
    }
}

void FakeDesktopPortal::emitShortcutSignal(const QString& name, const QString& id) {
    for (const QString& session : sessions_) {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, name);
        signal.setArguments({QVariant::fromValue(QDBusObjectPath(session)), id,
                             QVariant::fromValue(quint64(QDateTime::currentMSecsSinceEpoch())), QVariantMap()});
        connection_.send(signal);
    }
}

void FakeDesktopPortal::activate(const QString& id) { emitShortcutSignal(QStringLiteral("Activated"), id); }

void FakeDesktopPortal::deactivate(const QString& id) { emitShortcutSignal(QStringLiteral("Deactivated"), id); }

void FakeDesktopPortal::changeTrigger(const QString& id, const QString& description) {
    bound_.insert(id, description);
    const QList<Shortcut> list = boundShortcuts();
    for (const QString& session : sessions_) {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"));
        signal.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list)});
        connection_.send(signal);
    }
}

void FakeDesktopPortal::closeSessions() {
    const auto live = std::exchange(sessions_, {});
    for (const QString& session : live) {
        QDBusMessage signal = QDBusMessage::createSignal(session, sessionInterface, QStringLiteral("Closed"));
        signal.setArguments({QVariantMap()});
        connection_.send(signal);
    }
}

}  // namespace mb::test
