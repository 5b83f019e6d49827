#pragma once

#include "platform/keys/GlobalKeyTap.h"
#include "platform/keys/KeyboardLayoutData.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

class X11Connection;

// The global key stream on X11: XInput2 raw key events on the root window (they reach us
// whatever window has the focus and whatever grab is active), plus a passive key grab for
// each key the rule swallows, taken only without Shift, Control, Alt and Super, so those
// combinations still reach the focused application. Modifier keys are heard, never
// grabbed. Each physical key is tracked, so a key's own press state never depends on its
// twin on the other side. A dead X connection reads as a disabled tap. Main thread only.
class X11GlobalKeyTap : public QObject, public GlobalKeyTap {
    Q_OBJECT
public:
    // afterKeySelection runs between selecting the key stream and reading the keyboard's
    // state, so tests can press a key in exactly that gap.
    static std::unique_ptr<X11GlobalKeyTap> create(const KeySwallowRule& rule, EventHandler onEvent,
                                                   DisabledHandler onDisabled,
                                                   const std::function<void()>& afterKeySelection = {});
    // XInput 2.2 is there to listen with.
    static bool probe();

    ~X11GlobalKeyTap() override;

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // Runs before the tap re-reads a changed keyboard layout (tests press keys right then).
    std::function<void()> beforeLayoutReload;

    // The X keycodes held by the passive grab (tests and logs).
    std::vector<std::uint32_t> grabbedKeycodes() const { return grabbed_; }

private:
    X11GlobalKeyTap(std::unique_ptr<X11Connection> connection, std::uint8_t xiOpcode, std::uint8_t xkbEventBase,
                    KeySwallowRule rule, EventHandler onEvent, DisabledHandler onDisabled);

    void readEvents();
    // Handles one event from the server; frees it.
    void dispatch(xcb_generic_event_t* event, bool& layoutChanged);
    void handleRawKey(std::uint32_t xKeycode, bool press);
    void grabKeys();
    void ungrabKeys();
    void seedPressedKeys();
    void reloadLayout();
    std::uint64_t currentFlags() const;
    void rememberRaw(std::uint32_t xKeycode, bool press, std::uint32_t time);
    bool seenRaw(std::uint32_t xKeycode, bool press, std::uint32_t time) const;

    struct RawKey {
        std::uint32_t keycode = 0;
        bool press = false;
        std::uint32_t time = 0;
    };
    // The key of an XInput raw key press or release; nothing for any other event.
    std::optional<RawKey> rawKey(const xcb_generic_event_t* event) const;

    std::unique_ptr<X11Connection> connection_;
    QPointer<QSocketNotifier> notifier_;
    std::uint8_t xiOpcode_ = 0;
    std::uint8_t xkbEventBase_ = 0;
    KeySwallowRule rule_;
    EventHandler onEvent_;
    DisabledHandler onDisabled_;
    std::shared_ptr<const KeyboardLayoutData> layout_;
    std::bitset<256> pressed_;
    std::vector<std::uint32_t> grabbed_;
    bool enabled_ = false;
    bool reportedLoss_ = false;
    std::array<RawKey, 8> recentRaw_{};
    std::size_t recentRawNext_ = 0;
    // Events taken from the connection's queue while seeding the key state, in order, still
    // to be dispatched.
    std::deque<xcb_generic_event_t*> heldEvents_;
};

}  // namespace mb
