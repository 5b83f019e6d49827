#include "platform/keys/GlobalKeyTap.h"

#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/CommandLineKeyTap.h"
#include "platform/keys/CommandLineKeys.h"
#include "platform/keys/KeyboardLayoutSource.h"
#include "platform/keys/PortalGlobalKeyTap.h"
#include "platform/keys/PortalGlobalShortcuts.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/keys/X11GlobalKeyTap.h"

namespace mb {

namespace {

const QString keysService = QStringLiteral("global keys");

}  // namespace

GlobalKeyTapFactory waylandGlobalKeyTapFactory(PortalGlobalShortcuts& portal, CommandLineKeys& commandLine) {
    return [portal = QPointer<PortalGlobalShortcuts>(&portal), &commandLine](
               const KeySwallowRule& rule, GlobalKeyTap::EventHandler onEvent,
               GlobalKeyTap::DisabledHandler) -> std::unique_ptr<GlobalKeyTap> {
        const KeyCode talk = rule.keys.empty() ? KeyCodes::unknown : rule.keys[0];
        const KeyCode session = rule.keys.size() < 2 ? KeyCodes::unknown : rule.keys[1];
        if (!portal) return nullptr;
        const auto layout = KeyboardLayoutSource::shared().currentLayout();
        const PortalGlobalShortcuts::Triggers triggers{PortalGlobalKeyTap::preferredTrigger(talk, layout.get()),
                                                       PortalGlobalKeyTap::preferredTrigger(session, layout.get())};
        portal->setKeyCodes(talk, session);
        portal->prepare(triggers);
        switch (portal->offer()) {
        case PortalGlobalShortcuts::Offer::absent:
            DesktopLayers::logChoice(keysService, QStringLiteral("command-line keys (no shortcuts portal)"));
            return std::make_unique<CommandLineKeyTap>(commandLine, talk, session, std::move(onEvent));
        case PortalGlobalShortcuts::Offer::offered:
            if (!portal->isBoundFor(triggers)) return nullptr;
            DesktopLayers::logChoice(keysService, QStringLiteral("GlobalShortcuts portal"));
            return std::make_unique<PortalGlobalKeyTap>(*portal, talk, session, std::move(onEvent));
        case PortalGlobalShortcuts::Offer::unknown:
            return nullptr;
        }
        return nullptr;
    };
}

GlobalKeyTapFactory defaultGlobalKeyTapFactory() {
    return [](const KeySwallowRule& rule, GlobalKeyTap::EventHandler onEvent,
              GlobalKeyTap::DisabledHandler onDisabled) -> std::unique_ptr<GlobalKeyTap> {
        if (DesktopLayers::current() == DesktopLayer::wayland) {
            auto tap = waylandGlobalKeyTapFactory(PortalGlobalShortcuts::shared(), CommandLineKeys::shared())(
                rule, std::move(onEvent), std::move(onDisabled));
            // Typing is found (and the portal's consent asked for) now that the keys are armed,
            // never in the middle of a paste.
            if (tap) WaylandTyping::prepare();
            return tap;
        }
        DesktopLayers::logChoice(keysService, QStringLiteral("X11 raw keys"));
        return X11GlobalKeyTap::create(rule, std::move(onEvent), std::move(onDisabled));
    };
}

std::optional<QString> boundKeyName(KeyCode code) {
    if (DesktopLayers::current() != DesktopLayer::wayland) return std::nullopt;
    return PortalGlobalShortcuts::shared().displayNameFor(code);
}

PortalGlobalShortcuts* boundKeyNamesSource() {
    if (DesktopLayers::current() != DesktopLayer::wayland) return nullptr;
    return &PortalGlobalShortcuts::shared();
}

bool canCreateGlobalKeyTap() {
    if (DesktopLayers::current() == DesktopLayer::x11) return X11GlobalKeyTap::probe();
    PortalGlobalShortcuts& portal = PortalGlobalShortcuts::shared();
    portal.probe();
    if (portal.offer() == PortalGlobalShortcuts::Offer::absent) return CommandLineKeys::shared().hasDelivered();
    return portal.isTalkBound();
}

}  // namespace mb
