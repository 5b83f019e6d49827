#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

namespace mb {

// Drawing pieces the kit's components share.
struct KitDrawing {
    static QPainterPath roundedRect(const QRectF& rect, qreal radius);
    // A capsule: the shorter side's half as corner radius.
    static QPainterPath capsule(const QRectF& rect);
    // The 1-point outline of a card or text field, kept inside the widget's rectangle.
    static void strokeOutline(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
    // Paints a widget as a plate: its whole rectangle in the fill, corners rounded, and when
    // outlined a 1-point line in the border colour (the fill then stays inside the line).
    static void fillPlate(QWidget* widget, const QColor& fill, qreal radius, bool outlined = false);
    // The ring that shows where keyboard focus is; drawn only while the widget has
    // focus that came from the keyboard.
    static void focusRing(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal radius);
    static bool showsFocusRing(const QWidget* widget);
    // Called from a focus-in handler: remembers whether the keyboard brought focus.
    static void noteFocusIn(QWidget* widget, Qt::FocusReason reason);

    // The standard ease-in-out and ease-out timing curves.
    static QEasingCurve easeInOut();
    static QEasingCurve easeOut();
    static QColor mix(const QColor& from, const QColor& to, qreal t);
};

}  // namespace mb
