#include "ui/BorderedCard.h"

#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>
#include <QWidget>

namespace mb {

BorderedCard::BorderedCard(QWidget* view, qreal cornerRadius)
    : QGraphicsEffect(view), view_(view), cornerRadius_(cornerRadius) {
    UiKit::ensureInstalled();
    view->setGraphicsEffect(this);
}

BorderedCard* BorderedCard::of(const QWidget* view) {
    return view ? qobject_cast<BorderedCard*>(view->graphicsEffect()) : nullptr;
}

void BorderedCard::setCornerRadius(qreal cornerRadius) {
    cornerRadius_ = cornerRadius;
    update();
}

void BorderedCard::draw(QPainter* painter) {
    QPoint offset;
    // The view and its children as drawn, at the target's pixel density, so the clip
    // stays smooth at every scale factor.
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;
    const qreal dpr = source.devicePixelRatio();
    const QRectF area(QPointF(0, 0), QSizeF(source.size()) / dpr);

    QImage card(source.size(), QImage::Format_ARGB32_Premultiplied);
    card.setDevicePixelRatio(dpr);
    card.fill(Qt::transparent);
    {
        QPainter p(&card);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(KitDrawing::roundedRect(area, cornerRadius_));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.drawPixmap(QPointF(0, 0), source);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        KitDrawing::strokeOutline(p, area, cornerRadius_, ThemeTokens::border().in(view_));
    }
    painter->drawImage(QPointF(offset), card);
}

BorderedCard* borderedCard(QWidget* view, qreal cornerRadius) {
    if (!view) return nullptr;
    if (auto* existing = BorderedCard::of(view)) {
        existing->setCornerRadius(cornerRadius);
        return existing;
    }
    return new BorderedCard(view, cornerRadius);
}

}  // namespace mb
