/*
 * Draws a clickable title without a frame, with an optional symbol behind it. The setters store
 * what painting and accessibility read later; size and drawing both measure with the stored font,
 * not the widget's own, so their sums have to agree.
 */
#include "settings_window/TextLinkButton.h"

#include "ui/SymbolIcons.h"

#include <QPainter>

namespace mb {

namespace {
constexpr int kSymbolSide = 9;
constexpr int kSymbolSpacing = 4;
}  // namespace

TextLinkButton::TextLinkButton(const QString& title, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), font_(font) {
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextLinkButton::setAccessibleTexts(const QString& name, const QString& hint) {
    name_ = name;
    hint_ = hint;
}

void TextLinkButton::setTrailingSymbol(const QString& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

// Colour does not affect the size, so a repaint is enough here, unlike with the symbol.
void TextLinkButton::setColor(const ThemeColor& color) {
    color_ = color;
    update();
}

// For a title 80 wide and 14 high with a symbol: 80 + 4 + 9 + 2 = 95 by 16, the extra 2 being a
// one-pixel margin on each side.
QSize TextLinkButton::sizeHint() const {
    const QFontMetrics metrics(font_);
    int width = metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty()) width += kSymbolSpacing + kSymbolSide;
    return {width + 2, metrics.height() + 2};
}

AccessibleFacts TextLinkButton::accessibleFacts() const {
    AccessibleFacts facts = AccessibleFacts::named(QAccessible::Button, name_.isEmpty() ? text() : name_);
    facts.description = hint_;
    return facts;
}

void TextLinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = color_.in(this);
    if (isDown()) color.setAlphaF(0.6f);
    p.setFont(font_);
    p.setPen(color);
    const QFontMetrics metrics(font_);
    const int textWidth = metrics.horizontalAdvance(text());
    p.drawText(QRect(1, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (!symbol_.isEmpty()) {
        // Continuing that example, the symbol spans 1 + 80 + 4 = 85 to 94, just inside the right
        // margin.
        const QRectF icon(1 + textWidth + kSymbolSpacing, (height() - kSymbolSide) / 2.0, kSymbolSide, kSymbolSide);
        SymbolIcons::paint(p, icon, symbol_, kSymbolSide, color);
    }
}

}  // namespace mb
