/*
 * Picks the clipboard for the session and keeps it in a function-local static, so later calls
 * share one object and its counters. Both public functions go through choice(), so whichever is
 * called first makes the choice. After a data-control clipboard fails, shared() returns another
 * object, whose change count has no relation to the old one's.
 */
#include "platform/clipboard/GeneralPasteboard.h"

#include "platform/clipboard/SystemPasteboard.h"
#include "platform/clipboard/WaylandPasteboard.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/wayland/WaylandConnection.h"

#include <QGuiApplication>

namespace mb::GeneralPasteboard {

namespace {

// dataControl is the same object as pasteboard, or null when Qt's clipboard was chosen.
struct Choice {
    PasteboardWriting* pasteboard = nullptr;
    WaylandPasteboard* dataControl = nullptr;
};

Choice choose() {
    const QString service = QStringLiteral("clipboard");
    if (DesktopLayers::current() == DesktopLayer::wayland) {
        if (WaylandConnection* connection = WaylandConnection::shared()) {
            if (auto pasteboard = WaylandPasteboard::create(*connection)) {
                DesktopLayers::logChoice(service, pasteboard->protocolName());
                WaylandPasteboard* p = pasteboard.release();
                return {p, p};
            }
        }
        DesktopLayers::logChoice(service, QStringLiteral("Qt clipboard (the compositor offers no data-control)"));
    } else {
        DesktopLayers::logChoice(service, QStringLiteral("Qt clipboard (X11 selections)"));
    }
    // Static, so a repeated choice cannot create a second one.
    static SystemPasteboard* qtClipboard = new SystemPasteboard();
    return {qtClipboard, nullptr};
}

// Chosen again only when the data-control clipboard stopped working (the compositor ended
// it or the connection died); the old one stays, inert, for a restore still holding it.
const Choice& choice() {
    static Choice c = choose();
    // With Qt's clipboard dataControl is null, so that choice is final.
    if (c.dataControl && !c.dataControl->isUsable()) c = choose();
    return c;
}

}  // namespace

PasteboardWriting& shared() { return *choice().pasteboard; }

bool reachesOtherPrograms() {
    return choice().dataControl != nullptr || QGuiApplication::platformName() != QLatin1String("wayland");
}

}  // namespace mb::GeneralPasteboard
