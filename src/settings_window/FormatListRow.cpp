/*
 * Draws one selectable list row: a symbol, then a name that is cut with an ellipsis when the row
 * is too narrow. setFormat is the single entry for new content, used by the constructor and later
 * updates alike; it keeps the button's text, accessible name and checked state in step with the
 * stored format. Painting and measuring read that state back, and the selection also decides fill,
 * colours and font weight.
 */
#include "settings_window/FormatListRow.h"

#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>
#include <QPainterPath>

namespace mb {

namespace {

// The row's own inset, then the label's padding.
constexpr int outerInset = 4;
constexpr int labelInsetX = 8;
constexpr int labelInsetY = 5;
constexpr int symbolFrame = 16;
constexpr int symbolSide = 14;
constexpr int spacing = 8;

}  // namespace

FormatListRow::FormatListRow(const OutputFormat& format, bool selected, QWidget* parent) : QAbstractButton(parent) {
    UiKit::ensureInstalled();
    // Must come before setFormat, because setChecked does nothing on a button that is not
    // checkable.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFormat(format, selected);
}

void FormatListRow::setFormat(const OutputFormat& format, bool selected) {
    format_ = format;
    selected_ = selected;
    setText(format.name);
    setAccessibleName(format.name);
    setChecked(selected);
    // The selected name is set in a heavier weight, so a change of selection alone can change the
    // size hint.
    updateGeometry();
    update();
}

QFont FormatListRow::nameFont() const {
    return ThemeTokens::systemFont(12, selected_ ? QFont::DemiBold : QFont::Normal);
}

QSize FormatListRow::sizeHint() const {
    const QFontMetrics m(nameFont());
    // A font 15 high gives max(16, 15) + 10 = 26: the symbol sets the height until the font
    // outgrows it.
    const int height = std::max(symbolFrame, m.height()) + 2 * labelInsetY;
    const int width = 2 * outerInset + 2 * labelInsetX + symbolFrame + spacing + m.horizontalAdvance(text());
    return {width, height};
}

// The name is left out, so a narrow list shortens it instead of being forced wider.
QSize FormatListRow::minimumSizeHint() const { return {2 * outerInset + 2 * labelInsetX + symbolFrame, sizeHint().height()}; }

void FormatListRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF label = QRectF(rect()).adjusted(outerInset, 0, -outerInset, 0);
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(label, 4, 4);
        p.fillPath(path, ThemeTokens::surfaceStrong().in(this));
    }
    const QRectF symbol(label.left() + labelInsetX, label.center().y() - symbolFrame / 2.0, symbolFrame, symbolFrame);
    SymbolIcons::paint(p, symbol, SymbolIcons::drawableSymbol(format_.symbolName), symbolSide,
                       (selected_ ? ThemeTokens::accent() : ThemeTokens::textSecondary()).in(this));
    // In a row 152 wide the label spans 4 to 148 and the symbol 12 to 28, so the text starts at 36
    // and gets 148 - 8 - 28 - 8 = 104.
    const QRectF textRect(symbol.right() + spacing, label.top(), label.right() - labelInsetX - symbol.right() - spacing,
                          label.height());
    p.setFont(nameFont());
    p.setPen((selected_ ? ThemeTokens::textPrimary() : ThemeTokens::textSecondary()).in(this));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont()).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

}  // namespace mb
