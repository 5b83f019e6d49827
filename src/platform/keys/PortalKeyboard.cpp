/*
 * Keeps one keyboard session at the desktop's RemoteDesktop portal and sends paste chords through
 * it as keysyms. open() starts a coroutine that goes through CreateSession, SelectDevices and
 * Start, each step waiting for the answer to the one before, and only a granted keyboard sets
 * ready_. postChord() then fills a queue, which sendNextKeysym() empties one answered call at a
 * time. Both halves share sessionHandle_: once it is cleared, because a step failed, the portal
 * left or the desktop closed the session, waiting keys are dropped.
 */
#include "platform/keys/PortalKeyboard.h"

#include "platform/keychain/KeychainStoring.h"
#include "platform/log/Logger.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace mb {

const QString PortalKeyboard::interfaceName = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString PortalKeyboard::tokenService = QStringLiteral("Murmurbridge RemoteDesktop");
const QString PortalKeyboard::tokenAccount = QStringLiteral("restore_token");

namespace {

const Logger& log() { return Logger::hotkey(); }

PortalKeyboard* sharedOverride = nullptr;

// A bit in the portal's device mask: SelectDevices asks for it, and the answer to Start is tested
// against it.
constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;

}  // namespace

// The override is looked up on each call, so setShared(nullptr) brings the process-wide instance
// back. That instance is created on first use and never deleted.
PortalKeyboard& PortalKeyboard::shared() {
    if (sharedOverride) return *sharedOverride;
    static PortalKeyboard* keyboard = new PortalKeyboard(
        DesktopPortal::ownSessionConnection(QStringLiteral("murmurbridge-portal")), &sharedKeychainStore());
    return *keyboard;
}

void PortalKeyboard::setShared(PortalKeyboard* keyboard) { sharedOverride = keyboard; }

PortalKeyboard::PortalKeyboard(QDBusConnection connection, KeychainStoring* keychain, QObject* parent)
    : QObject(parent), portal_(std::move(connection)), keychain_(keychain) {
    // The session ended with the portal, so the handle is cleared without a close call. Resetting
    // unavailable_ lets the next open() ask a portal that has come back.
    connect(&portal_, &DesktopPortal::portalLeft, this, [this] {
        sessionHandle_.clear();
        unavailable_ = false;
        if (ready_) {
            ready_ = false;
            log().notice("The desktop portal left the bus — typing through it ended");
            Q_EMIT stateChanged();
        }
    });
}

PortalKeyboard::~PortalKeyboard() {
    if (!sessionHandle_.isEmpty()) portal_.closeSession(sessionHandle_);
}

// Modifiers come first, because postChord() presses in this order and releases in reverse. A value
// outside the enum gets Control+V.
std::vector<std::uint32_t> PortalKeyboard::chordKeysyms(PasteChord chord) {
    switch (chord) {
    case PasteChord::controlV: return {XKB_KEY_Control_L, XKB_KEY_v};
    case PasteChord::controlShiftV: return {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v};
    case PasteChord::shiftInsert: return {XKB_KEY_Shift_L, XKB_KEY_Insert};
    }
    return {XKB_KEY_Control_L, XKB_KEY_v};
}

// A declined or failed attempt sets none of these flags, so a later open() asks again. A missing
// portal sets unavailable_, which holds until the portal leaves the bus.
void PortalKeyboard::open() {
    if (ready_ || opening_ || unavailable_) return;
    runOpen();
}

// Logs a refusal by the user as a notice and anything else as an error, then closes the half-built
// session. The handle is still empty if CreateSession gave none. Callers reset opening_
// themselves.
void PortalKeyboard::fail(const char* step, const PortalResponse& r) {
    if (r.code == PortalResponse::Code::cancelled)
        log().notice("Typing through the desktop was declined ({}) — dictations stay on the clipboard", pub(step));
    else
        log().error("⚠ Typing through the desktop failed at {}: {} {}", pub(step), pub(portalResponseText(r.code)),
                    pub(r.error));
    if (!sessionHandle_.isEmpty()) portal_.closeSession(sessionHandle_);
    sessionHandle_.clear();
}

QCoro::Task<> PortalKeyboard::runOpen() {
    opening_ = true;
    // The object may be deleted while the coroutine is suspended, so self is tested after each
    // co_await before a member is touched.
    QPointer<PortalKeyboard> self(this);
    const std::optional<uint> version = co_await portal_.version(interfaceName);
    if (!self) co_return;
    if (!version) {
        opening_ = false;
        unavailable_ = true;
        log().info("The desktop offers no RemoteDesktop portal — dictations stay on the clipboard");
        co_return;
    }
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("session_handle_token"), portal_.newToken(QStringLiteral("keyboard")));
    const PortalResponse created =
        co_await portal_.request(interfaceName, QStringLiteral("CreateSession"), QVariantList(), std::move(createOptions));
    if (!self) co_return;
    sessionHandle_ = created.results.value(QStringLiteral("session_handle")).toString();
    if (!created.ok() || sessionHandle_.isEmpty()) {
        fail("CreateSession", created);
        opening_ = false;
        co_return;
    }
    // Subscribed as soon as the handle is known, so a Closed that arrives during the later steps
    // is noticed too.
    portal_.connection().connect(DesktopPortal::service, sessionHandle_, QStringLiteral("org.freedesktop.portal.Session"),
                                 QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));

    QVariantMap select;
    select.insert(QStringLiteral("types"), keyboardDevice);
    if (*version >= 2) {
        select.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (keychain_)
            if (const auto token = keychain_->load(tokenService, tokenAccount); token && !token->isEmpty())
                select.insert(QStringLiteral("restore_token"), *token);
    }
    QVariantList selectArguments;
    selectArguments << QVariant::fromValue(QDBusObjectPath(sessionHandle_));
    const PortalResponse selected =
        co_await portal_.request(interfaceName, QStringLiteral("SelectDevices"), std::move(selectArguments), std::move(select));
    if (!self) co_return;
    if (!selected.ok()) {
        fail("SelectDevices", selected);
        opening_ = false;
        co_return;
    }
    QVariantList startArguments;
    startArguments << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QString();
    const PortalResponse started =
        co_await portal_.request(interfaceName, QStringLiteral("Start"), std::move(startArguments), QVariantMap());
    if (!self) co_return;
    // Cleared before the checks below, so both failure exits leave open() usable.
    opening_ = false;
    if (!started.ok()) {
        fail("Start", started);
        co_return;
    }
    // Start can succeed without a keyboard: a devices mask of 2 gives 2 & 1 = 0 and fails, while 3
    // passes. A missing entry reads as 0 and fails as well.
    if (!(started.results.value(QStringLiteral("devices")).toUInt() & keyboardDevice)) {
        fail("Start (no keyboard granted)", started);
        co_return;
    }
    // The token saved here is the one SelectDevices hands back at the next opening. An empty one
    // leaves the stored token untouched.
    const QString token = started.results.value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty() && keychain_) keychain_->save(token, tokenService, tokenAccount);
    ready_ = true;
    log().info("Typing through the desktop's RemoteDesktop portal (version {}, consent {})", qint64(*version),
               pub(token.isEmpty() ? QStringLiteral("for this run") : QStringLiteral("kept")));
    Q_EMIT stateChanged();
}

void PortalKeyboard::onSessionClosed(const QDBusMessage& message) {
    // The subscription of an earlier session is not removed, so a Closed for another path must not
    // end the current session.
    if (message.path() != sessionHandle_) return;
    sessionHandle_.clear();
    ready_ = false;
    log().notice("The desktop ended the typing session");
    Q_EMIT stateChanged();
}

void PortalKeyboard::sendNextKeysym() {
    // When the session ends in mid-chord, the rest of the queue is dropped, so no leftover keys
    // reach a later session.
    if (pendingKeysyms_.empty() || sessionHandle_.isEmpty()) {
        pendingKeysyms_.clear();
        sending_ = false;
        return;
    }
    sending_ = true;
    const auto [keysym, pressed] = pendingKeysyms_.front();
    pendingKeysyms_.pop_front();
    QDBusMessage m = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::objectPath, interfaceName,
                                                    QStringLiteral("NotifyKeyboardKeysym"));
    // The casts fix the D-Bus types: the portal method takes a signed keysym and an unsigned
    // state, 1 for pressed and 0 for released.
    m.setArguments(QVariantList() << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap()
                                  << int(keysym) << uint(pressed ? 1 : 0));
    // Each key after the portal answered the one before: xdg-desktop-portal handles every
    // call in a thread of its own, so keys sent at once overtake each other (a v without its
    // Control, held until it repeats).
    auto* watcher = new QDBusPendingCallWatcher(portal_.connection().asyncCall(m), this);
    // finished also fires for an error reply, so a refused key does not stall the queue. The
    // watcher is a child of this object, so no callback outlives it.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        sendNextKeysym();
    });
}

// Control+Shift+V queues six entries: Control, Shift and v down, then v, Shift and Control up.
// True means queued, not yet typed.
bool PortalKeyboard::postChord(PasteChord chord) {
    if (!ready_ || sessionHandle_.isEmpty()) return false;
    const std::vector<std::uint32_t> keys = chordKeysyms(chord);
    for (std::uint32_t k : keys) pendingKeysyms_.push_back({k, true});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) pendingKeysyms_.push_back({*it, false});
    // While a key is on its way, the running chain picks up the new entries; a second chain would
    // mix the order of the keys.
    if (!sending_) sendNextKeysym();
    return true;
}

}  // namespace mb
