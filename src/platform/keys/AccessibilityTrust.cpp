#include "platform/keys/AccessibilityTrust.h"

#include "platform/desktop/DesktopLayer.h"
#include "platform/desktopsettings/DesktopSettings.h"
#include "platform/keys/CommandLineKeys.h"
#include "platform/keys/PortalGlobalShortcuts.h"
#include "platform/clipboard/GeneralPasteboard.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/x11/X11Connection.h"

#include <QGuiApplication>

namespace mb::AccessibilityTrust {

namespace {

bool wayland() { return DesktopLayers::current() == DesktopLayer::wayland; }

}  // namespace

bool isProcessTrusted() {
    if (!wayland()) return X11Connection::shared() != nullptr;
    PortalGlobalShortcuts& portal = PortalGlobalShortcuts::shared();
    portal.probe();
    switch (portal.offer()) {
    case PortalGlobalShortcuts::Offer::offered: return true;
    case PortalGlobalShortcuts::Offer::absent: return CommandLineKeys::shared().hasDelivered();
    case PortalGlobalShortcuts::Offer::unknown: return false;
    }
    return false;
}

bool requestWithPrompt() {
    if (wayland()) PortalGlobalShortcuts::shared().requestBind();
    return isProcessTrusted();
}

bool openPrivacySettings() { return DesktopSettings::open(accessibilityPrivacySettingsPane); }

bool canPostKeys() {
    const QString typing = QStringLiteral("typing");
    if (wayland()) {
        // Qt's clipboard on Qt's own Wayland platform hands our text over only while one of
        // our windows has the focus, so a paste into another app would paste something else.
        if (!GeneralPasteboard::reachesOtherPrograms()) {
            DesktopLayers::logChoice(typing, QStringLiteral("none (Qt's Wayland clipboard; the text stays on the clipboard)"));
            return false;
        }
        return WaylandTyping::backend() != WaylandTyping::Backend::none;
    }
    DesktopLayers::logChoice(typing, QStringLiteral("X11 XTest"));
    return X11Connection::shared() != nullptr;
}

}  // namespace mb::AccessibilityTrust
