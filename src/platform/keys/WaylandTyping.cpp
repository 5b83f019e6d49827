#include "platform/keys/WaylandTyping.h"

#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/PortalKeyboard.h"
#include "platform/keys/UinputKeyboard.h"
#include "platform/keys/VirtualKeyboard.h"
#include "platform/wayland/WaylandConnection.h"

#include <memory>

namespace mb::WaylandTyping {

namespace {

struct Probes {
    bool done = false;
    std::unique_ptr<VirtualKeyboard> virtualKeyboard;
    std::unique_ptr<UinputKeyboard> uinput;
};

Probes& probes() {
    static Probes p;
    return p;
}

Probes& probed() {
    Probes& p = probes();
    if (p.done) return p;
    p.done = true;
    p.virtualKeyboard = VirtualKeyboard::create();
    if (!p.virtualKeyboard) {
        const WaylandConnection* connection = WaylandConnection::shared();
        p.uinput = UinputKeyboard::create(connection ? connection->keymap() : QByteArray());
    }
    return p;
}

}  // namespace

void prepare() {
    if (backend() == Backend::none) PortalKeyboard::shared().open();
}

Backend backend() {
    Probes& p = probed();
    Backend b = Backend::none;
    if (p.virtualKeyboard && p.virtualKeyboard->isUsable())
        b = Backend::virtualKeyboard;
    else if (p.uinput)
        b = Backend::uinput;
    else if (PortalKeyboard::shared().isReady())
        b = Backend::portal;
    DesktopLayers::logChoice(QStringLiteral("typing"), backendName(b));
    return b;
}

QString backendName(Backend backend) {
    switch (backend) {
    case Backend::virtualKeyboard: return QStringLiteral("virtual keyboard");
    case Backend::uinput: return QStringLiteral("uinput keyboard");
    case Backend::portal: return QStringLiteral("RemoteDesktop portal keyboard");
    case Backend::none: return QStringLiteral("none (the text stays on the clipboard)");
    }
    return QString();
}

bool postChord(PasteChord chord) {
    Probes& p = probed();
    switch (backend()) {
    case Backend::virtualKeyboard: return p.virtualKeyboard->postChord(chord);
    case Backend::uinput: return p.uinput->postChord(chord);
    case Backend::portal: return PortalKeyboard::shared().postChord(chord);
    case Backend::none: return false;
    }
    return false;
}

void reset() { probes() = Probes(); }

}  // namespace mb::WaylandTyping
