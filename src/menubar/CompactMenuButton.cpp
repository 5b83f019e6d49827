#include "menubar/CompactMenuButton.h"

#include "menubar/CheckmarkMenu.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"

namespace mb {

CompactMenuButton::CompactMenuButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setLayoutDirection(Qt::RightToLeft);  // the chevron after the name
    setFont(ThemeTokens::systemFont(12, QFont::Medium));
    setIconSize(QSize(9, 9));
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 4px 8px;"
                                 " background: %1; color: %2; }"
                                 "QToolButton::menu-indicator { image: none; }")
                      .arg(ThemeTokens::surface().in(this).name(QColor::HexArgb),
                           ThemeTokens::textPrimary().in(this).name(QColor::HexArgb)));
    setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("chevron.down"), 9, ThemeTokens::textMuted().in(this),
                                      devicePixelRatioF())));
    menu_ = new CheckmarkMenu(this);
    menu_->setLayoutDirection(Qt::LeftToRight);  // only the button's chevron is mirrored
    setMenu(menu_);
}

}  // namespace mb
