#include "platform/keys/KeyTable.h"
#include "platform/keys/KeyboardLayoutData.h"

#include <gtest/gtest.h>

using namespace mb;

namespace {

std::shared_ptr<const KeyboardLayoutData> layout(const char* name, const char* variant = "") {
    auto l = KeyboardLayoutData::fromNames(QString::fromLatin1(name), QString::fromLatin1(variant));
    EXPECT_TRUE(l) << "the system's XKB rules have no layout " << name;
    return l;
}

}  // namespace

TEST(KeyboardLayoutData, XKeycodesMapToTheProgramsCodesByWhatTheKeyDoesThenByPosition) {
    const auto us = layout("us");
    const auto de = layout("de");
    ASSERT_TRUE(us && de);
    struct Case { const KeyboardLayoutData* layout; std::uint32_t xKeycode; KeyCode expected; const char* key; };
    const Case cases[] = {
        {us.get(), 108, 61, "Right Alt is Right Option"},
        {de.get(), 108, 61, "AltGr (ISO_Level3_Shift) is Right Option too"},
        {us.get(), 64, 58, "Left Alt"},
        {us.get(), 37, 59, "Left Control"},
        {us.get(), 105, 62, "Right Control"},
        {us.get(), 50, 56, "Left Shift"},
        {us.get(), 62, 60, "Right Shift"},
        {us.get(), 133, 55, "Left Super is Left Command"},
        {us.get(), 66, 57, "Caps Lock"},
        {us.get(), 73, 98, "F7"},
        {us.get(), 71, 96, "F5"},
        {us.get(), 9, 53, "Escape"},
        {us.get(), 22, 51, "Backspace is the other platform's Delete"},
        {us.get(), 119, 117, "Delete is its Forward Delete"},
        {us.get(), 24, 12, "the Q position"},
        {de.get(), 29, 16, "the key right of T is code 16 whatever it types"},
        {us.get(), 55, 9, "the V position"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.layout->codeForXKeycode(c.xKeycode), c.expected) << c.key;
    EXPECT_FALSE(us->codeForXKeycode(255).has_value()) << "a keycode without a key";
}

TEST(KeyboardLayoutData, EachCodeLeadsBackToItsPhysicalKeyFirst) {
    const auto us = layout("us");
    ASSERT_TRUE(us);
    for (KeyCode code : {KeyCode(61), KeyCode(98), KeyCode(12), KeyCode(55), KeyCode(9)}) {
        const auto keys = us->xKeycodesFor(code);
        ASSERT_FALSE(keys.empty()) << code;
        EXPECT_EQ(us->codeForXKeycode(keys.front()), code);
        EXPECT_EQ(keys.front(), *KeyTable::evdevForCode(code) + KeyTable::xkbKeycodeOffset) << code;
    }
}

TEST(KeyboardLayoutData, TranslatesWhatAKeyTypesInTheLayout) {
    const auto us = layout("us");
    const auto fr = layout("fr");
    const auto dvorak = layout("us", "dvorak");
    ASSERT_TRUE(us && fr && dvorak);
    EXPECT_EQ(us->translate(12, 0), QStringLiteral("q"));
    EXPECT_EQ(fr->translate(12, 0), QStringLiteral("a"));
    EXPECT_EQ(us->translate(12, LayoutModifiers::shift), QStringLiteral("Q"));
    // The shortcut modifier leaves the character as it is (no control character).
    EXPECT_EQ(us->translate(9, LayoutModifiers::command), QStringLiteral("v"));
    EXPECT_EQ(dvorak->translate(47, LayoutModifiers::command), QStringLiteral("v"));
    EXPECT_EQ(us->translate(50, 0), QStringLiteral("`"));
    EXPECT_FALSE(us->translate(98, 0).has_value()) << "F7 types nothing";
    EXPECT_NE(us->identity(), fr->identity());
}
