#pragma once

#include "platform/keys/KeyCode.h"

#include <QString>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

namespace mb {

// Which events a tap keeps from the focused application: key downs and ups (autorepeats
// too) of the listed keys while none of Shift, Control, Option, Command is held.
// Modifier keys (flagsChanged) are never kept.
struct KeySwallowRule {
    static constexpr std::uint64_t passThroughModifiers = 0x1E0000;
    // The Talk key first, then the Session key.
    std::vector<KeyCode> keys;

    bool swallows(const KeyEvent& event) const;
};

// The program's global key stream: every key event of the desktop, whichever window has
// the focus. The handler runs on the main thread; swallowing follows the rule given at
// creation. Main thread only.
class GlobalKeyTap {
public:
    using EventHandler = std::function<void(const KeyEvent&)>;
    // Told when the tap was switched off from outside (KeyTapDisabled type).
    using DisabledHandler = std::function<void(std::uint32_t type)>;

    virtual ~GlobalKeyTap() = default;

    virtual bool isEnabled() const = 0;
    // Enabling a tap whose connection died leaves it disabled.
    virtual void setEnabled(bool enabled) = 0;
};

// Creates a tap, or nothing when the desktop gives no global key access.
using GlobalKeyTapFactory = std::function<std::unique_ptr<GlobalKeyTap>(
    const KeySwallowRule& rule, GlobalKeyTap::EventHandler onEvent, GlobalKeyTap::DisabledHandler onDisabled)>;

class PortalGlobalShortcuts;
class CommandLineKeys;

// The desktop's tap, chosen at each creation by the desktop layer: X11 raw keys, or on
// Wayland the GlobalShortcuts portal, else the command-line keys.
GlobalKeyTapFactory defaultGlobalKeyTapFactory();

// The Wayland choice over these sources: the portal's tap once "talk" is bound, the
// command-line tap where no shortcuts portal exists, nothing while the portal is being
// asked or waits for the binding. The rule's keys are the Talk key, then the Session key.
GlobalKeyTapFactory waylandGlobalKeyTapFactory(PortalGlobalShortcuts& portal, CommandLineKeys& commandLine);

// The name the desktop shows for a key it bound for us (the portal's trigger description).
std::optional<QString> boundKeyName(KeyCode code);
// What announces changes of those names (triggersChanged); nothing where the desktop binds no keys.
PortalGlobalShortcuts* boundKeyNamesSource();

// Whether a tap could be created now, leaving nothing behind. On Wayland this is cached
// state: "talk" is bound at the portal, or a command-line key has arrived.
bool canCreateGlobalKeyTap();

}  // namespace mb
