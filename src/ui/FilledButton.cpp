#include "ui/FilledButton.h"

#include "ui/KitDrawing.h"
#include "ui/UiKit.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace mb {

namespace {
// How the desktop dims a plain button that cannot be pressed.
constexpr qreal kDisabledOpacity = 0.45;
}

FilledButton::FilledButton(QString label, Style style, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)), action_(std::move(action)), disabledOpacity_(kDisabledOpacity) {
    UiKit::ensureInstalled();
    setText(label);
    setFont(style_.font);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

QSize FilledButton::sizeHint() const {
    const QFontMetricsF fm(style_.font);
    const qreal w = fm.horizontalAdvance(text()) + 2 * style_.horizontalInset;
    const qreal h = fm.height() + 2 * style_.verticalInset;
    return QSize(qCeil(w), qCeil(h));
}

AccessibleFacts FilledButton::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Button, text());
}

void FilledButton::setStyle(Style style) {
    style_ = std::move(style);
    updateGeometry();
    update();
}

void FilledButton::setDisabledOpacity(qreal opacity) {
    disabledOpacity_ = opacity;
    update();
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled()) p.setOpacity(disabledOpacity_);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(style_.fill.in(this));
    p.drawPath(KitDrawing::roundedRect(r, style_.cornerRadius));
    p.setFont(style_.font);
    p.setPen(style_.text.in(this));
    const QRectF content = r.adjusted(style_.horizontalInset, style_.verticalInset, -style_.horizontalInset,
                                      -style_.verticalInset);
    // Elided, never clipped mid-glyph, when a layout gives less than the text needs.
    const QString shown = QFontMetricsF(style_.font).elidedText(text(), Qt::ElideRight, content.width() + 0.5);
    p.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, shown);
    KitDrawing::focusRing(p, this, r, style_.cornerRadius);
}

void FilledButton::focusInEvent(QFocusEvent* e) {
    KitDrawing::noteFocusIn(this, e->reason());
    QAbstractButton::focusInEvent(e);
}

}  // namespace mb
