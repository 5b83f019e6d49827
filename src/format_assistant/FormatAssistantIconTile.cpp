#include "format_assistant/FormatAssistantIconTile.h"

#include "formats/FormatIconCatalog.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"

#include <QPainter>

namespace mb {

FormatAssistantIconTile::FormatAssistantIconTile(QString symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setCheckable(true);
    setFixedSize(30, 26);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(FormatIconCatalog::label(symbol_));
}

AccessibleFacts FormatAssistantIconTile::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, FormatIconCatalog::label(symbol_));
    if (isHighlighted()) f.checked = true;
    return f;
}

void FormatAssistantIconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = KitDrawing::roundedRect(r, 6);
    if (isHighlighted()) {
        QColor fill = ThemeTokens::attention().in(this);
        fill.setAlphaF(0.2);
        p.fillPath(shape, fill);
        KitDrawing::strokeOutline(p, QRectF(rect()), 6, ThemeTokens::attention().in(this));
    } else {
        p.fillPath(shape, ThemeTokens::surface().in(this));
        KitDrawing::strokeOutline(p, QRectF(rect()), 6, ThemeTokens::border().in(this));
    }
    const QFont& font = ThemeTokens::fontBodyLarge();
    const int side = font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF());
    const QRectF glyph(QPointF(0, 0), QSizeF(side, side));
    SymbolIcons::paint(p, QRectF(glyph).translated(rect().center() - glyph.center()), symbol_, side,
                       ThemeTokens::textPrimary().in(this));
    KitDrawing::focusRing(p, this, r, 6);
}

}  // namespace mb
