#include "platform/keys/PortalGlobalKeyTap.h"

#include "platform/keys/KeyboardLayoutData.h"

#include <xkbcommon/xkbcommon.h>

#include <string_view>

namespace mb {

namespace {

struct NamedKey {
    KeyCode code;
    std::string_view name;
};

// Keysym names of the keys that type no character.
constexpr NamedKey namedKeys[] = {
    {122, "F1"},  {120, "F2"},  {99, "F3"},       {118, "F4"},        {96, "F5"},      {97, "F6"},
    {98, "F7"},   {100, "F8"},  {101, "F9"},      {109, "F10"},       {103, "F11"},    {111, "F12"},
    {105, "F13"}, {107, "F14"}, {113, "F15"},     {106, "F16"},       {64, "F17"},     {79, "F18"},
    {80, "F19"},  {90, "F20"},  {36, "Return"},   {48, "Tab"},        {49, "space"},   {51, "BackSpace"},
    {53, "Escape"}, {117, "Delete"}, {114, "Insert"}, {115, "Home"}, {119, "End"},    {116, "Page_Up"},
    {121, "Page_Down"}, {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},    {76, "KP_Enter"},
    {82, "KP_0"}, {83, "KP_1"}, {84, "KP_2"},     {85, "KP_3"},       {86, "KP_4"},    {87, "KP_5"},
    {88, "KP_6"}, {89, "KP_7"}, {91, "KP_8"},     {92, "KP_9"},       {65, "KP_Decimal"}, {67, "KP_Multiply"},
    {69, "KP_Add"}, {75, "KP_Divide"}, {78, "KP_Subtract"}, {81, "KP_Equal"}, {71, "Clear"}, {110, "Menu"},
};

}  // namespace

PortalGlobalKeyTap::PortalGlobalKeyTap(PortalGlobalShortcuts& portal, KeyCode talk, KeyCode session,
                                       EventHandler onEvent)
    : portal_(&portal), talk_(talk), session_(session), onEvent_(std::move(onEvent)) {
    connect(&portal, &PortalGlobalShortcuts::activated, this, [this](const QString& id) { forward(id, true); });
    connect(&portal, &PortalGlobalShortcuts::deactivated, this, [this](const QString& id) { forward(id, false); });
}

bool PortalGlobalKeyTap::isEnabled() const { return enabled_ && portal_ && portal_->isTalkBound(); }

void PortalGlobalKeyTap::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled && portal_ && !portal_->isTalkBound()) portal_->reenable();
}

void PortalGlobalKeyTap::forward(const QString& id, bool down) {
    if (!enabled_ || !onEvent_) return;
    // Routed as an ordinary key, whatever the code: the portal reports the whole trigger.
    KeyEvent e;
    e.type = down ? KeyEventType::keyDown : KeyEventType::keyUp;
    e.keyCode = id == PortalGlobalShortcuts::talkId ? talk_ : session_;
    e.isPressed = down;
    onEvent_(e);
}

QString PortalGlobalKeyTap::preferredTrigger(KeyCode code, const KeyboardLayoutData* layout) {
    if (reportsAsFlagsChanged(code)) return {};
    for (const NamedKey& k : namedKeys)
        if (k.code == code) return QString::fromLatin1(k.name.data(), qsizetype(k.name.size()));
    if (!layout) return {};
    const std::optional<QString> text = layout->translate(code, 0);
    if (!text || text->size() != 1 && !(text->size() == 2 && text->at(0).isHighSurrogate())) return {};
    const xkb_keysym_t sym = xkb_utf32_to_keysym(text->toUcs4().value(0));
    char name[64];
    if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
    return QString::fromLatin1(name);
}

}  // namespace mb
