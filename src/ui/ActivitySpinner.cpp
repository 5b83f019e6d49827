#include "ui/ActivitySpinner.h"

#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace mb {

namespace {
constexpr int kSpokes = 12;
}

ActivitySpinner::ActivitySpinner(Size size, QString accessibleLabel, QWidget* parent)
    : QWidget(parent), side_(side(size)), label_(std::move(accessibleLabel)), timer_(new QTimer(this)) {
    UiKit::ensureInstalled();
    setFixedSize(side_, side_);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

int ActivitySpinner::side(Size size) {
    switch (size) {
    case Size::mini: return 10;
    case Size::small: return 13;
    case Size::large: return 32;
    }
    return 13;
}

AccessibleFacts ActivitySpinner::accessibleFacts() const {
    if (label_.isEmpty()) return AccessibleFacts::decoration(QAccessible::Animation);
    return AccessibleFacts::named(QAccessible::Animation, label_);
}

void ActivitySpinner::showEvent(QShowEvent*) { timer_->start(); }
void ActivitySpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = ThemeTokens::textSecondary().in(this);
    const qreal r = side_ / 2.0;
    const qreal inner = r * 0.5, width = std::max(1.2, side_ / 10.0);
    p.translate(r, r);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is full strength; the ones behind it fade out.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor c = base;
        c.setAlphaF(std::max(0.15, 1.0 - age / double(kSpokes)));
        QPen pen(c, width, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const qreal a = 2 * M_PI * i / kSpokes;
        p.drawLine(QPointF(std::sin(a) * inner, -std::cos(a) * inner),
                   QPointF(std::sin(a) * (r - width), -std::cos(a) * (r - width)));
    }
}

}  // namespace mb
