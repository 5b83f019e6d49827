#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace mb::test {

// A stand-in for xdg-desktop-portal on a private bus, for what the real back ends cannot be
// made to do on demand (refuse, leave the bus, answer late). It serves the host Registry,
// GlobalShortcuts (version 1 or 2), RemoteDesktop (version 1 or 2, keyboard only), Request
// and Session as the portal's interface description defines them and, where they differ, as
// KDE Plasma 5.27's and GNOME 43's back ends answer (tests/e2e_desktops runs those),
// answering each request through the Response signal of its Request object. Tests steer it
// through its members (the control side) and read what it was asked. Main thread only.
class FakeDesktopPortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QVariantMap properties;
    };

    explicit FakeDesktopPortal(const QString& busAddress, QObject* parent = nullptr);
    ~FakeDesktopPortal() override;

    // Takes the portal's name and object; false when the bus refused.
    bool start();
    // Leaves the bus at once: every waiting request ends without an answer.
    void leave();

    // --- control ---
    uint globalShortcutsVersion = 1;  // 0: the interface is not offered
    bool offersRegistry = true;
    uint createSessionCode = 0;  // the Response code of CreateSession
    uint bindCode = 0;           // the Response code of BindShortcuts
    // KDE Plasma 5.27: CreateSession binds the shortcuts of its options (one without a
    // preferred trigger with no key, an empty trigger_description) and answers with them;
    // BindShortcuts binds nothing and answers with what is bound.
    bool bindsAtCreateSession = false;
    // Replies to Properties.Get are held until releaseHeldReplies() (a portal still starting).
    bool holdPropertyReplies = false;
    // Requests of this method get their reply but no Response until released.
    QString holdResponsesOf;
    // What the desktop binds for a preferred trigger it is given (the user's choice in its dialog).
    std::function<QString(const QString& id, const QString& preferred)> chooseTrigger;

    uint remoteDesktopVersion = 0;  // 0: not offered
    uint startCode = 0;             // the Response code of RemoteDesktop.Start
    // NotifyKeyboardKeysym calls wait for releaseKeysyms(), which carries out those waiting
    // together last first: xdg-desktop-portal handles each call in a thread of its own, so
    // calls sent without waiting for the one before overtake each other.
    bool holdKeysyms = false;

    void releaseHeldReplies();
    void releaseKeysyms();
    qsizetype heldKeysyms() const { return heldKeysyms_.size(); }
    void activate(const QString& id);
    void deactivate(const QString& id);
    // The user rebinds a shortcut in the desktop's settings.
    void changeTrigger(const QString& id, const QString& description);
    // The desktop ends every live session (Closed on each).
    void closeSessions();

    // --- what it was asked ---
    QStringList calls;  // "Interface.Method", in order
    QStringList registeredAppIds;
    QList<QList<Shortcut>> binds;  // the shortcuts of each BindShortcuts
    QList<QList<Shortcut>> created;  // the shortcuts in the options of each CreateSession
    int configureCalls = 0;
    QStringList closedByClient;  // session paths closed with Session.Close
    QList<QVariantMap> selectDevicesOptions;
    QList<std::pair<int, uint>> keysyms;  // NotifyKeyboardKeysym (keysym, state), in order
    QStringList issuedTokens;           // restore tokens handed out by Start
    QStringList liveSessions() const { return sessions_.values(); }

    // QDBusVirtualObject
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void handle(const QDBusMessage& message);
    // RemoteDesktop; false when the message is not one of its methods.
    bool handleRemoteDesktop(const QDBusMessage& message);
    void reply(const QDBusMessage& message, const QVariantList& arguments);
    void error(const QDBusMessage& message, const QString& name, const QString& text);
    // Replies with the Request path, then answers on it.
    void answerRequest(const QDBusMessage& message, const QString& token, uint code, const QVariantMap& results);
    void emitShortcutSignal(const QString& name, const QString& id);
    // The user's choice in the desktop's dialog, or the preferred trigger as it is.
    void bind(const QList<Shortcut>& shortcuts);
    // What the desktop has bound for the app, with the trigger descriptions.
    QList<Shortcut> boundShortcuts() const;
    static QList<Shortcut> readShortcuts(const QVariant& value);
    static QString senderPart(const QDBusMessage& message);

    QDBusConnection connection_;
    bool registered_ = false;
    QSet<QString> sessions_;
    // Bindings the desktop remembers for the app, by shortcut id: the trigger description.
    QHash<QString, QString> bound_;
    QList<QDBusMessage> heldReplies_;
    QList<std::function<void()>> heldResponses_;
    QList<QDBusMessage> heldKeysyms_;
};

}  // namespace mb::test
