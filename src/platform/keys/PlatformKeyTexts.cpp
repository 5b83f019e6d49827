#include "platform/keys/PlatformKeyTexts.h"

#include <QCoreApplication>

namespace mb::PlatformKeyTexts {

QString pasteShortcut() { return QCoreApplication::translate("PlatformKeyTexts", "Ctrl+V"); }

QString waitingForKeyAccess() {
    return QCoreApplication::translate(
        "PlatformKeyTexts",
        "Global hot keys and typing are unavailable: they need an X11 session (or X11 access under Wayland). "
        "Waiting...");
}

QString keyAccessNotWorking() {
    return QCoreApplication::translate("PlatformKeyTexts",
                                       "Hotkey not working — the connection to the X display broke; restart Murmurbridge");
}

QString keyAccessLost() {
    return QCoreApplication::translate("PlatformKeyTexts", "Hotkey lost — check the connection to the X display");
}

}  // namespace mb::PlatformKeyTexts
