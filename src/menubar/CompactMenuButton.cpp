/*
 * Gives a tool button a flat, rounded look with a chevron after its text, and attaches a menu with
 * check marks. The styling is a static function, so it works on buttons of other classes too.
 */
#include "menubar/CompactMenuButton.h"

#include "menubar/CheckmarkMenu.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"

namespace mb {

CompactMenuButton::CompactMenuButton(QWidget* parent) : QToolButton(parent) {
    applyStyle(*this);
    menu_ = new CheckmarkMenu(this);
    menu_->setLayoutDirection(Qt::LeftToRight);  // only the button's chevron is mirrored
    setMenu(menu_);
}

void CompactMenuButton::applyStyle(QToolButton& button) {
    // The whole button opens the menu on press, without the delay of a long-press popup.
    button.setPopupMode(QToolButton::InstantPopup);
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button.setLayoutDirection(Qt::RightToLeft);  // the chevron after the name
    button.setFont(ThemeTokens::systemFont(12, QFont::Medium));
    button.setIconSize(QSize(9, 9));
    // HexArgb keeps the alpha of theme colours in the style sheet. They are resolved once, for
    // this button, when the function runs.
    button.setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 4px 8px;"
                                        " background: %1; color: %2; }"
                                        "QToolButton::menu-indicator { image: none; }")
                             .arg(ThemeTokens::surface().in(&button).name(QColor::HexArgb),
                                  ThemeTokens::textPrimary().in(&button).name(QColor::HexArgb)));
    button.setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("chevron.down"), 9, ThemeTokens::textMuted().in(&button),
                                             button.devicePixelRatioF())));
}

}  // namespace mb
