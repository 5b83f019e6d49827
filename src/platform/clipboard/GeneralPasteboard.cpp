#include "platform/clipboard/GeneralPasteboard.h"

#include "platform/clipboard/SystemPasteboard.h"
#include "platform/clipboard/WaylandPasteboard.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/wayland/WaylandConnection.h"

#include <QGuiApplication>

namespace mb::GeneralPasteboard {

namespace {

struct Choice {
    PasteboardWriting* pasteboard = nullptr;
    bool dataControl = false;
};

Choice choose() {
    const QString service = QStringLiteral("clipboard");
    if (DesktopLayers::current() == DesktopLayer::wayland) {
        if (WaylandConnection* connection = WaylandConnection::shared()) {
            if (auto pasteboard = WaylandPasteboard::create(*connection)) {
                DesktopLayers::logChoice(service, pasteboard->protocolName());
                return {pasteboard.release(), true};
            }
        }
        DesktopLayers::logChoice(service, QStringLiteral("Qt clipboard (the compositor offers no data-control)"));
    } else {
        DesktopLayers::logChoice(service, QStringLiteral("Qt clipboard (X11 selections)"));
    }
    return {new SystemPasteboard(), false};
}

const Choice& choice() {
    static const Choice c = choose();
    return c;
}

}  // namespace

PasteboardWriting& shared() { return *choice().pasteboard; }

bool reachesOtherPrograms() {
    return choice().dataControl || QGuiApplication::platformName() != QLatin1String("wayland");
}

}  // namespace mb::GeneralPasteboard
