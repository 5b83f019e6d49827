#pragma once

#include "platform/keys/KeyCode.h"

#include <functional>
#include <memory>
#include <vector>

namespace mb {

// Which events a tap keeps from the focused application: key downs and ups (autorepeats
// too) of the listed keys while none of Shift, Control, Option, Command is held.
// Modifier keys (flagsChanged) are never kept.
struct KeySwallowRule {
    static constexpr std::uint64_t passThroughModifiers = 0x1E0000;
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

// The desktop's tap: X11 when a display is reachable.
GlobalKeyTapFactory defaultGlobalKeyTapFactory();

// Whether a tap could be created now, leaving nothing behind.
bool canCreateGlobalKeyTap();

}  // namespace mb
