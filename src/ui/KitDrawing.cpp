#include "ui/KitDrawing.h"

#include "ui/ThemeTokens.h"

#include <QPainter>
#include <QWidget>

namespace mb {

namespace {
const char* const kKeyboardFocus = "mbKeyboardFocus";
}

QPainterPath KitDrawing::roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal r = qMin(radius, qMin(rect.width(), rect.height()) / 2.0);
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath KitDrawing::capsule(const QRectF& rect) {
    return roundedRect(rect, qMin(rect.width(), rect.height()) / 2.0);
}

void KitDrawing::strokeOutline(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Butt caps, miter joins, miter limit 10, solid: Qt's defaults but for the cap.
    QPen pen(color, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in, so the whole line lies on the widget.
    painter.drawPath(roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), qMax<qreal>(0, radius - 0.5)));
    painter.restore();
}

void KitDrawing::fillPlate(QWidget* widget, const QColor& fill, qreal radius, bool outlined) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing, radius > 0);
    const QRectF r = outlined ? QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(widget->rect());
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
    if (outlined) {
        p.setPen(QPen(ThemeTokens::border().in(widget), 1));
        p.drawPath(path);
    }
}

bool KitDrawing::showsFocusRing(const QWidget* widget) {
    return widget->hasFocus() && widget->property(kKeyboardFocus).toBool();
}

void KitDrawing::noteFocusIn(QWidget* widget, Qt::FocusReason reason) {
    const bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
    widget->setProperty(kKeyboardFocus, keyboard);
}

void KitDrawing::focusRing(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal radius) {
    if (!showsFocusRing(widget)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor c = ThemeTokens::textPrimary().in(widget);
    c.setAlphaF(0.6f);
    painter.setPen(QPen(c, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), qMax<qreal>(0, radius - 0.75)));
    painter.restore();
}

QEasingCurve KitDrawing::easeInOut() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return c;
}

QEasingCurve KitDrawing::easeOut() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return c;
}

QColor KitDrawing::mix(const QColor& from, const QColor& to, qreal t) {
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    QColor c;
    c.setRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
              lerp(from.alphaF(), to.alphaF()));
    return c;
}

}  // namespace mb
