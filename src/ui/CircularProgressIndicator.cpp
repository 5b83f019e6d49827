#include "ui/CircularProgressIndicator.h"

#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace mb {

CircularProgressIndicator::CircularProgressIndicator(double fraction, QString accessibleLabel, QWidget* parent)
    : QWidget(parent), fraction_(fraction), label_(std::move(accessibleLabel)) {
    UiKit::ensureInstalled();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CircularProgressIndicator::setFraction(double fraction) {
    fraction_ = fraction;
    update();
}

AccessibleFacts CircularProgressIndicator::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::ProgressBar, label_);
    f.value = QStringLiteral("%1%").arg(std::lround(std::clamp(fraction_, 0.0, 1.0) * 100));
    return f;
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = 2.5;
    const qreal side = std::min(width(), height()) - pen;
    const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(ThemeTokens::border().in(this), pen));
    p.drawEllipse(ring);
    const double f = std::clamp(fraction_, 0.0, 1.0);
    if (f <= 0) return;
    p.setPen(QPen(ThemeTokens::accent().in(this), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, counter-clockwise from three o'clock.
    p.drawArc(ring, 90 * 16, -int(std::lround(f * 360 * 16)));
}

}  // namespace mb
