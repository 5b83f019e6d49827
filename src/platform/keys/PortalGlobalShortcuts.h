#pragma once

#include "platform/keys/KeyCode.h"
#include "platform/portal/DesktopPortal.h"

#include <QDBusArgument>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace mb {

// One shortcut of the portal's a(sa{sv}) lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// The program's two global shortcuts at the desktop's GlobalShortcuts portal: "talk" and
// "session". A session binds once; other preferred keys close it and bind a new one. The
// state is cached, so the permission cards may poll it without creating a session or a
// dialog. Press and release arrive as activated/deactivated of the shortcut id.
// Main thread only.
class PortalGlobalShortcuts : public QObject {
    Q_OBJECT
public:
    static const QString interfaceName;
    static const QString talkId;
    static const QString sessionId;

    // The preferred triggers in the shortcuts form ("F7"); empty lets the desktop's dialog ask.
    struct Triggers {
        QString talk;
        QString session;
        friend bool operator==(const Triggers&, const Triggers&) = default;
    };

    enum class Offer { unknown, offered, absent };

    // The process-wide client, on a connection of its own to the session bus.
    static PortalGlobalShortcuts& shared();
    // Tests put their own client in place; nullptr restores the process-wide one.
    static void setShared(PortalGlobalShortcuts* client);

    explicit PortalGlobalShortcuts(QDBusConnection connection, QString appId, QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    Offer offer() const { return offer_; }
    uint version() const { return version_; }
    bool hasSession() const { return !sessionHandle_.isEmpty(); }
    // Our session lives, the portal is on the bus and "talk" is bound in it.
    bool isTalkBound() const;
    // The same, for these triggers.
    bool isBoundFor(const Triggers& triggers) const;
    // What the desktop shows as the trigger of a shortcut id (from the bind or ShortcutsChanged).
    std::optional<QString> triggerDescription(const QString& id) const;
    // The codes the program configured for "talk" and "session", for display names.
    void setKeyCodes(KeyCode talk, KeyCode session) {
        talkCode_ = talk;
        sessionCode_ = session;
    }
    // The trigger the desktop bound for the shortcut of this code.
    std::optional<QString> displayNameFor(KeyCode code) const;
    // How many bind dialogs this client asked the desktop for.
    int bindRequests() const { return bindRequests_; }

    // Finds out whether the portal is there and offers the interface (once, and again after
    // it came back to the bus).
    void probe();
    // A session for these triggers: an existing one stays; none is created with the
    // shortcuts the desktop already knows, without a dialog; other triggers than the
    // session's close it and bind a new one.
    void prepare(const Triggers& triggers);
    // The desktop's bind dialog for the prepared triggers, once the session is there.
    void requestBind();
    // A new session bound with the last triggers, after ours was closed.
    void reenable();
    void closeSession();

    DesktopPortal& portal() { return portal_; }

Q_SIGNALS:
    void activated(const QString& id);
    void deactivated(const QString& id);
    // Offer, session or binding changed.
    void stateChanged();
    // A trigger description changed.
    void triggersChanged();

private Q_SLOTS:
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);

private:
    QCoro::Task<> run();
    QCoro::Task<bool> runProbe();
    QCoro::Task<bool> createSession(Triggers triggers);
    QCoro::Task<> listShortcuts();
    QCoro::Task<> bindShortcuts(bool keyChanged);
    void schedule();
    void dropSession(const QString& why);
    void onPortalLeft();
    void takeShortcuts(const QVariant& list);
    QList<PortalShortcut> shortcutsFor(const Triggers& triggers) const;
    void subscribeSession();
    void unsubscribeSession();

    DesktopPortal portal_;
    QString appId_;
    Offer offer_ = Offer::unknown;
    uint version_ = 0;
    bool registered_ = false;
    // A session was created once: a later refusal is the desktop's, not a back end that cannot.
    bool hadSession_ = false;
    // The session's desktop lists a shortcut without a key with an empty trigger.
    bool keylessIsUnbound_ = false;
    QString sessionHandle_;
    // The triggers the session was bound with, and the ones wanted now.
    std::optional<Triggers> sessionTriggers_;
    std::optional<Triggers> wanted_;
    QHash<QString, QString> descriptions_;
    bool talkBound_ = false;
    bool bindWanted_ = false;
    bool rebindWanted_ = false;
    bool probeWanted_ = false;
    bool running_ = false;
    bool again_ = false;
    int bindRequests_ = 0;
    KeyCode talkCode_ = KeyCodes::unknown;
    KeyCode sessionCode_ = KeyCodes::unknown;
};

}  // namespace mb

Q_DECLARE_METATYPE(mb::PortalShortcut)
