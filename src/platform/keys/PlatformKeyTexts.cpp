#include "platform/keys/PlatformKeyTexts.h"

#include "platform/desktop/DesktopLayer.h"

#include <QCoreApplication>

namespace mb::PlatformKeyTexts {

namespace {

bool wayland() { return DesktopLayers::current() == DesktopLayer::wayland; }

}  // namespace

QString pasteShortcut() { return QCoreApplication::translate("PlatformKeyTexts", "Ctrl+V"); }

QString keyAccessName() {
    return wayland() ? QStringLiteral("GlobalShortcuts portal") : QStringLiteral("X11 key access");
}

QString waitingForKeyAccess() {
    if (wayland())
        return QCoreApplication::translate(
            "PlatformKeyTexts", "Grant the global shortcuts (desktop dialog or the desktop's settings), then wait...");
    return QCoreApplication::translate(
        "PlatformKeyTexts",
        "Global hot keys and typing are unavailable: they need an X11 session (or X11 access under Wayland). "
        "Waiting...");
}

QString keyAccessNotWorking() {
    if (wayland())
        return QCoreApplication::translate(
            "PlatformKeyTexts",
            "Hotkey not working — please remove & re-add Murmurbridge in the desktop's keyboard shortcuts settings");
    return QCoreApplication::translate("PlatformKeyTexts",
                                       "Hotkey not working — the connection to the X display broke; restart Murmurbridge");
}

QString keyAccessLost() {
    if (wayland())
        return QCoreApplication::translate("PlatformKeyTexts",
                                           "Hotkey lost — check the global shortcuts in the desktop's settings");
    return QCoreApplication::translate("PlatformKeyTexts", "Hotkey lost — check the connection to the X display");
}

}  // namespace mb::PlatformKeyTexts
