/*
 * Paints one selectable symbol as a button that never changes its own selection. A click only
 * sends the signal, since nextCheckState does nothing; the owner then calls setSelectedCell, which
 * updates the painted and the checked state together.
 */
#include "settings_window/FormatSymbolCell.h"

#include "formats/FormatIconCatalog.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>
#include <QPainterPath>

namespace mb {

FormatSymbolCell::FormatSymbolCell(QString symbol, bool selected, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    UiKit::ensureInstalled();
    setFixedSize(side, side);
    // Checkable so that accessibility tools can report the selection as a checked state.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(FormatIconCatalog::label(symbol_));
    setToolTip(FormatIconCatalog::label(symbol_));
    setSelectedCell(selected);
}

void FormatSymbolCell::setSelectedCell(bool selected) {
    selected_ = selected;
    setChecked(selected);
    update();
}

void FormatSymbolCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, ThemeTokens::surfaceStrong().in(this));
    }
    // The stored name goes through drawableSymbol before painting, while symbol() still returns it
    // unchanged for comparison with the format.
    SymbolIcons::paint(p, QRectF(rect()), SymbolIcons::drawableSymbol(symbol_), 14,
                       (selected_ ? ThemeTokens::accent() : ThemeTokens::textSecondary()).in(this));
    if (hasFocus()) {
        p.setPen(QPen(ThemeTokens::accent().in(this), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

}  // namespace mb
