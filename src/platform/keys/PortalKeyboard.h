#pragma once

#include "platform/keys/PasteChord.h"
#include "platform/portal/DesktopPortal.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace mb {

class KeychainStoring;

// Synthetic keys on Wayland through the desktop's RemoteDesktop portal, keyboard only, as
// keysyms (Control_L, v), so no layout lookup is needed. Opened when the hot keys arm, so
// the desktop's consent dialog never takes the focus from a paste. Version 2 keeps the
// consent with a restore token, which is a credential: it lives in the keychain and is
// never logged. Version 1 refuses persist_mode, so its dialog returns at each start.
// Main thread only.
class PortalKeyboard : public QObject {
    Q_OBJECT
public:
    static const QString interfaceName;
    // Where the restore token is kept.
    static const QString tokenService;
    static const QString tokenAccount;

    static PortalKeyboard& shared();
    static void setShared(PortalKeyboard* keyboard);

    PortalKeyboard(QDBusConnection connection, KeychainStoring* keychain, QObject* parent = nullptr);
    ~PortalKeyboard() override;

    // The session runs with a keyboard.
    bool isReady() const { return ready_; }
    bool isOpening() const { return opening_; }
    // Asks for the session once; again only after it ended.
    void open();
    // Posts the chord; false when no session runs.
    bool postChord(PasteChord chord);

    // The keysyms of a chord, in the order they are pressed.
    static std::vector<std::uint32_t> chordKeysyms(PasteChord chord);

Q_SIGNALS:
    void stateChanged();

private Q_SLOTS:
    void onSessionClosed(const QDBusMessage& message);

private:
    QCoro::Task<> runOpen();
    void fail(const char* step, const PortalResponse& response);
    // Sends the first waiting key; the next one goes when the portal has answered it.
    void sendNextKeysym();

    DesktopPortal portal_;
    KeychainStoring* keychain_ = nullptr;
    QString sessionHandle_;
    bool ready_ = false;
    bool opening_ = false;
    bool unavailable_ = false;
    // Keys of posted chords not sent yet (keysym, pressed), and whether one is on its way.
    std::deque<std::pair<std::uint32_t, bool>> pendingKeysyms_;
    bool sending_ = false;
};

}  // namespace mb
