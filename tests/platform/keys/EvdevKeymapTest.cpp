#include "platform/keys/EvdevKeymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

using namespace mb;

namespace {

// xkbcommon's default keymap for a layout, built as the compositor would hand it over.
std::unique_ptr<EvdevKeymap> keymapOf(const char* layout, const char* variant) {
    const QByteArray oldLayout = qgetenv("XKB_DEFAULT_LAYOUT"), oldVariant = qgetenv("XKB_DEFAULT_VARIANT");
    qputenv("XKB_DEFAULT_LAYOUT", layout);
    qputenv("XKB_DEFAULT_VARIANT", variant);
    auto built = EvdevKeymap::systemDefault();
    qputenv("XKB_DEFAULT_LAYOUT", oldLayout);
    qputenv("XKB_DEFAULT_VARIANT", oldVariant);
    // The text round trip is what the typing backends receive from the compositor.
    return built ? EvdevKeymap::fromText(built->text()) : nullptr;
}

}  // namespace

TEST(EvdevKeymap, FindsTheKeysOfThePasteChordsInTheLayout) {
    struct Case {
        const char* layout;
        const char* variant;
        std::uint32_t keysym;
        std::optional<std::uint32_t> code;
    };
    const Case cases[] = {
        {"us", "", XKB_KEY_v, KEY_V},
        {"us", "dvorak", XKB_KEY_v, KEY_DOT},  // "v" sits elsewhere there
        {"us", "", XKB_KEY_Control_L, KEY_LEFTCTRL},
        {"us", "", XKB_KEY_Shift_L, KEY_LEFTSHIFT},
        {"us", "", XKB_KEY_Insert, KEY_INSERT},
        {"ru", "", XKB_KEY_v, std::nullopt},  // no first-level "v": the caller falls back to KEY_V
    };
    for (const Case& c : cases) {
        const auto keymap = keymapOf(c.layout, c.variant);
        ASSERT_TRUE(keymap) << c.layout << " " << c.variant;
        EXPECT_EQ(keymap->evdevCodeFor(c.keysym), c.code) << c.layout << " " << c.variant << " " << c.keysym;
    }
}

TEST(EvdevKeymap, ControlAndShiftSetTheirOwnModifierBitsAndOtherKeysNone) {
    const auto keymap = keymapOf("us", "");
    ASSERT_TRUE(keymap);
    const std::uint32_t control = keymap->modifierMaskFor(XKB_KEY_Control_L);
    const std::uint32_t shift = keymap->modifierMaskFor(XKB_KEY_Shift_L);
    EXPECT_NE(control, 0u);
    EXPECT_NE(shift, 0u);
    EXPECT_EQ(control & shift, 0u);
    EXPECT_EQ(keymap->modifierMaskFor(XKB_KEY_v), 0u);
    EXPECT_EQ(EvdevKeymap::fromText("not a keymap"), nullptr);
}
