#include "platform/keys/PortalGlobalShortcuts.h"

#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTimer>

namespace mb {

const QString PortalGlobalShortcuts::interfaceName = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString PortalGlobalShortcuts::talkId = QStringLiteral("talk");
const QString PortalGlobalShortcuts::sessionId = QStringLiteral("session");

namespace {

const Logger& log() { return Logger::hotkey(); }

const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

PortalGlobalShortcuts* sharedOverride = nullptr;

QString pathText(const QVariant& v) {
    if (v.canConvert<QDBusObjectPath>()) {
        const QString p = v.value<QDBusObjectPath>().path();
        if (!p.isEmpty()) return p;
    }
    return v.toString();
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

PortalGlobalShortcuts& PortalGlobalShortcuts::shared() {
    if (sharedOverride) return *sharedOverride;
    static PortalGlobalShortcuts* instance = new PortalGlobalShortcuts(
        DesktopPortal::ownSessionConnection(QStringLiteral("murmurbridge-portal")), appBundleIdentifier());
    return *instance;
}

void PortalGlobalShortcuts::setShared(PortalGlobalShortcuts* client) { sharedOverride = client; }

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection connection, QString appId, QObject* parent)
    : QObject(parent), portal_(std::move(connection)), appId_(std::move(appId)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    QDBusConnection& c = portal_.connection();
    const QString& s = DesktopPortal::service;
    const QString& p = DesktopPortal::objectPath;
    c.connect(s, p, interfaceName, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    c.connect(s, p, interfaceName, QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QDBusMessage)));
    c.connect(s, p, interfaceName, QStringLiteral("ShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
    connect(&portal_, &DesktopPortal::portalLeft, this, &PortalGlobalShortcuts::onPortalLeft);
    connect(&portal_, &DesktopPortal::portalAppeared, this, [this] {
        log().info("The desktop portal came onto the bus");
        offer_ = Offer::unknown;
        probeWanted_ = true;
        schedule();
    });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    if (hasSession()) portal_.closeSession(sessionHandle_);
}

bool PortalGlobalShortcuts::isTalkBound() const { return offer_ == Offer::offered && hasSession() && talkBound_; }

bool PortalGlobalShortcuts::isBoundFor(const Triggers& triggers) const {
    return isTalkBound() && sessionTriggers_ && *sessionTriggers_ == triggers;
}

std::optional<QString> PortalGlobalShortcuts::triggerDescription(const QString& id) const {
    const auto it = descriptions_.constFind(id);
    if (it == descriptions_.constEnd() || it->isEmpty()) return std::nullopt;
    return *it;
}

std::optional<QString> PortalGlobalShortcuts::displayNameFor(KeyCode code) const {
    if (code == KeyCodes::unknown) return std::nullopt;
    if (code == talkCode_) return triggerDescription(talkId);
    if (code == sessionCode_) return triggerDescription(sessionId);
    return std::nullopt;
}

void PortalGlobalShortcuts::probe() {
    if (offer_ != Offer::unknown) return;
    probeWanted_ = true;
    schedule();
}

void PortalGlobalShortcuts::prepare(const Triggers& triggers) {
    wanted_ = triggers;
    if (offer_ == Offer::unknown) probeWanted_ = true;
    schedule();
}

void PortalGlobalShortcuts::requestBind() {
    bindWanted_ = true;
    if (offer_ == Offer::unknown) probeWanted_ = true;
    schedule();
}

void PortalGlobalShortcuts::reenable() {
    if (isTalkBound()) return;
    rebindWanted_ = true;
    if (offer_ == Offer::unknown) probeWanted_ = true;
    schedule();
}

void PortalGlobalShortcuts::closeSession() {
    if (!hasSession()) return;
    portal_.closeSession(sessionHandle_);
    dropSession(QStringLiteral("closed by us"));
}

void PortalGlobalShortcuts::schedule() {
    if (running_) {
        again_ = true;
        return;
    }
    run();
}

QCoro::Task<> PortalGlobalShortcuts::run() {
    running_ = true;
    QPointer<PortalGlobalShortcuts> self(this);
    do {
        again_ = false;
        if (offer_ == Offer::unknown && probeWanted_) {
            probeWanted_ = false;
            co_await runProbe();
            if (!self) co_return;
        }
        if (offer_ != Offer::offered || !wanted_) continue;
        bool keyChanged = false;
        if (hasSession() && sessionTriggers_ && *sessionTriggers_ != *wanted_) {
            log().info("The hot keys changed — closing the shortcuts session and binding again");
            closeSession();
            keyChanged = true;
        }
        if (!hasSession()) {
            const bool rebind = rebindWanted_;
            const Triggers triggers = *wanted_;
            if (!co_await createSession(triggers)) {
                if (!self) co_return;
                continue;
            }
            if (!self) co_return;
            sessionTriggers_ = triggers;
            if (!keyChanged && !rebind) {
                co_await listShortcuts();
                if (!self) co_return;
            }
        }
        if (!hasSession()) continue;
        if (!talkBound_ && (bindWanted_ || keyChanged || rebindWanted_)) {
            bindWanted_ = false;
            rebindWanted_ = false;
            co_await bindShortcuts(keyChanged);
            if (!self) co_return;
        }
        rebindWanted_ = false;
    } while (again_);
    running_ = false;
    Q_EMIT stateChanged();
}

QCoro::Task<bool> PortalGlobalShortcuts::runProbe() {
    QPointer<PortalGlobalShortcuts> self(this);
    const bool reachable = co_await portal_.isReachable();
    if (!self) co_return false;
    if (!reachable) {
        offer_ = Offer::absent;
        log().info("No desktop portal on the session bus — global shortcuts through the portal are unavailable");
        co_return false;
    }
    if (!registered_) {
        registered_ = co_await portal_.registerApp(appId_);
        if (!self) co_return false;
        log().info("Portal host registry: {}", pub(registered_ ? QStringLiteral("registered as ") + appId_
                                                               : QStringLiteral("not offered")));
    }
    const std::optional<uint> v = co_await portal_.version(interfaceName);
    if (!self) co_return false;
    if (v) {
        offer_ = Offer::offered;
        version_ = *v;
        log().info("GlobalShortcuts portal offered (version {})", qint64(*v));
        co_return true;
    }
    offer_ = portal_.isOnBus() ? Offer::absent : Offer::unknown;
    log().info(offer_ == Offer::absent ? "The desktop portal offers no GlobalShortcuts interface"
                                       : "The desktop portal left the bus while it was asked");
    co_return false;
}

QCoro::Task<bool> PortalGlobalShortcuts::createSession(Triggers triggers) {
    QPointer<PortalGlobalShortcuts> self(this);
    QVariantMap options;
    // One name for every session, in every run: KDE (without an application id from the
    // portal) keeps a session's keys in a shortcut group named and titled by it, and each new
    // name made a new group in its settings beside the first, whose key the new one lost.
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("Murmurbridge"));
    // KDE Plasma 5.27 binds the shortcuts it is given here and nowhere else: its
    // BindShortcuts adds none and opens the system settings' shortcuts page instead.
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcutsFor(triggers)));
    const PortalResponse r = co_await portal_.request(interfaceName, QStringLiteral("CreateSession"), QVariantList(),
                                                      std::move(options));
    if (!self) co_return false;
    const QString handle = pathText(r.results.value(QStringLiteral("session_handle")));
    if (!r.ok() || handle.isEmpty()) {
        log().error("⚠ GlobalShortcuts session not created: {} {}", pub(portalResponseText(r.code)), pub(r.error));
        if (r.code == PortalResponse::Code::portalLeft) onPortalLeft();
        if (!hadSession_ && (r.code == PortalResponse::Code::failed || r.code == PortalResponse::Code::callRefused)) {
            // xdg-desktop-portal serves the interface from any back end installed, also one of
            // another desktop (KDE's without its KWin) that can never make a session here.
            log().notice("The desktop portal offers GlobalShortcuts but makes no session — using the command-line keys");
            offer_ = Offer::absent;
            Q_EMIT stateChanged();
        }
        co_return false;
    }
    hadSession_ = true;
    sessionHandle_ = handle;
    talkBound_ = false;
    subscribeSession();
    log().info("GlobalShortcuts session created");
    // What the desktop bound at once, so that no dialog is asked for what it already has.
    // The back end that answers so (Plasma 5.27) lists a shortcut it gave no key with an empty
    // trigger, which leaves it unbound; elsewhere an empty trigger may only mean that the
    // portal does not say (Hyprland binds in its own configuration).
    keylessIsUnbound_ = r.results.contains(QStringLiteral("shortcuts"));
    if (keylessIsUnbound_) takeShortcuts(r.results.value(QStringLiteral("shortcuts")));
    Q_EMIT stateChanged();
    co_return true;
}

QCoro::Task<> PortalGlobalShortcuts::listShortcuts() {
    QPointer<PortalGlobalShortcuts> self(this);
    const QString session = sessionHandle_;
    QVariantList arguments;
    arguments << QVariant::fromValue(QDBusObjectPath(session));
    const PortalResponse r =
        co_await portal_.request(interfaceName, QStringLiteral("ListShortcuts"), std::move(arguments), QVariantMap());
    if (!self || session != sessionHandle_) co_return;
    if (!r.ok()) {
        log().notice("GlobalShortcuts list: {}", pub(portalResponseText(r.code)));
        if (r.code == PortalResponse::Code::portalLeft) onPortalLeft();
        co_return;
    }
    takeShortcuts(r.results.value(QStringLiteral("shortcuts")));
}

QCoro::Task<> PortalGlobalShortcuts::bindShortcuts(bool keyChanged) {
    QPointer<PortalGlobalShortcuts> self(this);
    const QString session = sessionHandle_;
    ++bindRequests_;
    log().info("Binding the global shortcuts at the desktop");
    QVariantList arguments;
    arguments << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcutsFor(*sessionTriggers_))
              << QString();
    const PortalResponse r =
        co_await portal_.request(interfaceName, QStringLiteral("BindShortcuts"), std::move(arguments), QVariantMap());
    if (!self) co_return;
    if (session != sessionHandle_) co_return;
    switch (r.code) {
    case PortalResponse::Code::success:
        takeShortcuts(r.results.value(QStringLiteral("shortcuts")));
        if (!talkBound_) log().error("⚠ The desktop bound the shortcuts without the Talk key");
        break;
    case PortalResponse::Code::cancelled:
        log().notice("The desktop's shortcut dialog was cancelled — the hot keys stay unbound");
        break;
    case PortalResponse::Code::portalLeft:
        log().error("⚠ The desktop portal left the bus while binding the shortcuts");
        onPortalLeft();
        co_return;
    default:
        log().error("⚠ Binding the shortcuts failed: {} {}", pub(portalResponseText(r.code)), pub(r.error));
        break;
    }
    if (keyChanged && version_ >= 2 && hasSession()) {
        // Version 2 can show the desktop's own page for the new key.
        QVariantList configure;
        configure << QVariant::fromValue(QDBusObjectPath(session)) << QString() << QVariantMap();
        co_await portal_.call(interfaceName, QStringLiteral("ConfigureShortcuts"), std::move(configure));
    }
}

QList<PortalShortcut> PortalGlobalShortcuts::shortcutsFor(const Triggers& triggers) const {
    auto one = [](const QString& id, const QString& description, const QString& trigger) {
        PortalShortcut s{id, {{QStringLiteral("description"), description}}};
        if (!trigger.isEmpty()) s.properties.insert(QStringLiteral("preferred_trigger"), trigger);
        return s;
    };
    return {one(talkId, QCoreApplication::translate("PortalGlobalShortcuts", "Push-to-talk key"), triggers.talk),
            one(sessionId, QCoreApplication::translate("PortalGlobalShortcuts", "Session hotkey"), triggers.session)};
}

void PortalGlobalShortcuts::takeShortcuts(const QVariant& list) {
    QList<PortalShortcut> shortcuts;
    if (list.canConvert<QDBusArgument>())
        list.value<QDBusArgument>() >> shortcuts;
    else
        shortcuts = list.value<QList<PortalShortcut>>();
    bool changed = false;
    bool talk = false;
    for (const PortalShortcut& s : shortcuts) {
        // Only our own ids: nothing else the desktop binds is ours to note or log.
        if (s.id != talkId && s.id != sessionId) continue;
        const QString d = s.properties.value(QStringLiteral("trigger_description")).toString();
        if (s.id == talkId && (!keylessIsUnbound_ || !d.isEmpty())) talk = true;
        if (descriptions_.value(s.id) != d) {
            descriptions_.insert(s.id, d);
            changed = true;
            log().info("Shortcut {} is bound to {}", pub(s.id), pub(d.isEmpty() ? QStringLiteral("(no key yet)") : d));
        }
    }
    if (talk != talkBound_) {
        talkBound_ = talk;
        Q_EMIT stateChanged();
    }
    if (changed) Q_EMIT triggersChanged();
}

void PortalGlobalShortcuts::subscribeSession() {
    portal_.connection().connect(DesktopPortal::service, sessionHandle_, sessionInterface, QStringLiteral("Closed"), this,
                                 SLOT(onSessionClosed(QDBusMessage)));
}

void PortalGlobalShortcuts::unsubscribeSession() {
    portal_.connection().disconnect(DesktopPortal::service, sessionHandle_, sessionInterface, QStringLiteral("Closed"),
                                    this, SLOT(onSessionClosed(QDBusMessage)));
}

void PortalGlobalShortcuts::dropSession(const QString& why) {
    if (!hasSession()) return;
    log().info("GlobalShortcuts session ended ({})", pub(why));
    unsubscribeSession();
    sessionHandle_.clear();
    talkBound_ = false;
    Q_EMIT stateChanged();
}

void PortalGlobalShortcuts::onPortalLeft() {
    dropSession(QStringLiteral("the portal left the bus"));
    if (offer_ != Offer::unknown) {
        offer_ = Offer::unknown;
        Q_EMIT stateChanged();
    }
    registered_ = false;
}

void PortalGlobalShortcuts::onSessionClosed(const QDBusMessage& message) {
    if (message.path() != sessionHandle_) return;
    dropSession(QStringLiteral("closed by the desktop"));
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message) {
    const QVariantList a = message.arguments();
    if (a.size() < 2 || pathText(a[0]) != sessionHandle_ || sessionHandle_.isEmpty()) return;
    const QString id = a[1].toString();
    if (id == talkId || id == sessionId) Q_EMIT activated(id);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message) {
    const QVariantList a = message.arguments();
    if (a.size() < 2 || pathText(a[0]) != sessionHandle_ || sessionHandle_.isEmpty()) return;
    const QString id = a[1].toString();
    if (id == talkId || id == sessionId) Q_EMIT deactivated(id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message) {
    const QVariantList a = message.arguments();
    if (a.size() < 2 || pathText(a[0]) != sessionHandle_ || sessionHandle_.isEmpty()) return;
    takeShortcuts(a[1]);
}

}  // namespace mb
