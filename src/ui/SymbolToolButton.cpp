#include "ui/SymbolToolButton.h"

#include "ui/SymbolIcons.h"
#include "ui/UiKit.h"

#include <QEvent>

namespace mb {

SymbolToolButton::SymbolToolButton(QString symbol, int side, ThemeColor color, QWidget* parent)
    : QToolButton(parent), symbol_(std::move(symbol)), side_(side), color_(std::move(color)) {
    UiKit::ensureInstalled();
    setAutoRaise(true);
    setIconSize(QSize(side_, side_));
    applyColor();
}

void SymbolToolButton::changeEvent(QEvent* e) {
    QToolButton::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) applyColor();
}

void SymbolToolButton::applyColor() {
    // The scheme is the surroundings': the button's own palette holds its text colour.
    const QWidget* surroundings = parentWidget() ? parentWidget() : this;
    const QColor c = color_.in(surroundings);
    setIcon(QIcon(SymbolIcons::tinted(symbol_, side_, c, devicePixelRatioF())));
    // Setting the palette sends another palette change; an equal colour ends it there.
    if (palette().color(QPalette::ButtonText) == c) return;
    QPalette pal = palette();
    pal.setColor(QPalette::ButtonText, c);
    setPalette(pal);
}

}  // namespace mb
