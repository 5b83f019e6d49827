#include "platform/keys/KeyTable.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>

namespace mb {

namespace {

// Linux input codes of the keys (linux/input-event-codes.h), by the program's code.
struct PositionEntry {
    KeyCode code;
    std::uint32_t evdev;
};

constexpr PositionEntry positions[] = {
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
    {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},
    {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},
    {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},
    {36, 28},  {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},
    {45, 49},  {46, 50},  {47, 52},  {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},   {54, 126},
    {55, 125}, {56, 42},  {57, 58},  {58, 56},  {59, 29},  {60, 54},  {61, 100}, {62, 97},  {64, 187},
    {65, 83},  {67, 55},  {69, 78},  {72, 115}, {73, 114}, {74, 113}, {75, 98},  {76, 96},  {78, 74},
    {79, 188}, {80, 189}, {81, 117}, {82, 82},  {83, 79},  {84, 80},  {85, 81},  {86, 75},  {87, 76},
    {88, 77},  {89, 71},  {90, 190}, {91, 72},  {92, 73},  {93, 124}, {94, 89},  {95, 95},  {96, 63},
    {97, 64},  {98, 65},  {99, 61},  {100, 66}, {101, 67}, {103, 87}, {105, 183}, {106, 186}, {107, 184},
    {109, 68}, {110, 127}, {111, 88}, {113, 185}, {114, 110}, {115, 102}, {116, 104}, {117, 111},
    {118, 62}, {119, 107}, {120, 60}, {121, 109}, {122, 59}, {123, 105}, {124, 106}, {125, 108},
    {126, 103},
};

struct KeysymEntry {
    std::uint32_t keysym;
    KeyCode code;
};

// Keys that are recognised by what they do. The Help key of the other platform's
// keyboards sits where PC keyboards have Insert; the PC menu key is the Menu key.
constexpr KeysymEntry keysyms[] = {
    {XKB_KEY_Return, 36},
    {XKB_KEY_Tab, 48},
    {XKB_KEY_ISO_Left_Tab, 48},
    {XKB_KEY_BackSpace, 51},
    {XKB_KEY_Escape, 53},
    {XKB_KEY_Super_R, 54},
    {XKB_KEY_Super_L, 55},
    {XKB_KEY_Shift_L, 56},
    {XKB_KEY_Caps_Lock, 57},
    {XKB_KEY_Alt_L, 58},
    {XKB_KEY_Meta_L, 58},
    {XKB_KEY_Control_L, 59},
    {XKB_KEY_Shift_R, 60},
    {XKB_KEY_Alt_R, 61},
    {XKB_KEY_ISO_Level3_Shift, 61},
    {XKB_KEY_Meta_R, 61},
    {XKB_KEY_Control_R, 62},
    {XKB_KEY_Clear, 71},
    {XKB_KEY_XF86AudioRaiseVolume, 72},
    {XKB_KEY_XF86AudioLowerVolume, 73},
    {XKB_KEY_XF86AudioMute, 74},
    {XKB_KEY_KP_Enter, 76},
    {XKB_KEY_F1, 122},
    {XKB_KEY_F2, 120},
    {XKB_KEY_F3, 99},
    {XKB_KEY_F4, 118},
    {XKB_KEY_F5, 96},
    {XKB_KEY_F6, 97},
    {XKB_KEY_F7, 98},
    {XKB_KEY_F8, 100},
    {XKB_KEY_F9, 101},
    {XKB_KEY_F10, 109},
    {XKB_KEY_F11, 103},
    {XKB_KEY_F12, 111},
    {XKB_KEY_F13, 105},
    {XKB_KEY_F14, 107},
    {XKB_KEY_F15, 113},
    {XKB_KEY_F16, 106},
    {XKB_KEY_F17, 64},
    {XKB_KEY_F18, 79},
    {XKB_KEY_F19, 80},
    {XKB_KEY_F20, 90},
    {XKB_KEY_Menu, 110},
    {XKB_KEY_Insert, 114},
    {XKB_KEY_Help, 114},
    {XKB_KEY_Home, 115},
    {XKB_KEY_Prior, 116},
    {XKB_KEY_Delete, 117},
    {XKB_KEY_End, 119},
    {XKB_KEY_Next, 121},
    {XKB_KEY_Left, 123},
    {XKB_KEY_Right, 124},
    {XKB_KEY_Down, 125},
    {XKB_KEY_Up, 126},
};

}  // namespace

std::uint64_t modifierFamilyFlag(KeyCode code) {
    switch (code) {
    case 54: case 55: return ModifierFlags::command;
    case 56: case 60: return ModifierFlags::shift;
    case 58: case 61: return ModifierFlags::option;
    case 59: case 62: return ModifierFlags::control;
    case 63: return ModifierFlags::secondaryFn;
    default: return 0;
    }
}

bool reportsAsFlagsChanged(KeyCode code) { return code >= 54 && code <= 63; }

namespace KeyTable {

std::optional<KeyCode> codeForKeysym(std::uint32_t keysym) {
    for (const KeysymEntry& e : keysyms)
        if (e.keysym == keysym) return e.code;
    return std::nullopt;
}

std::optional<KeyCode> codeForEvdev(std::uint32_t evdevCode) {
    for (const PositionEntry& e : positions)
        if (e.evdev == evdevCode) return e.code;
    return std::nullopt;
}

std::optional<std::uint32_t> evdevForCode(KeyCode code) {
    for (const PositionEntry& e : positions)
        if (e.code == code) return e.evdev;
    return std::nullopt;
}

std::optional<KeyCode> codeForXKeycode(std::uint32_t xKeycode, std::uint32_t baseKeysym) {
    if (auto c = codeForKeysym(baseKeysym)) return c;
    if (xKeycode < xkbKeycodeOffset) return std::nullopt;
    return codeForEvdev(xKeycode - xkbKeycodeOffset);
}

}  // namespace KeyTable

}  // namespace mb
