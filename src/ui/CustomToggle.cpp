#include "ui/CustomToggle.h"

#include "platform/motion/ReduceMotion.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace mb {

namespace {
constexpr qreal kTrackWidth = 34;
constexpr qreal kTrackHeight = 20;
constexpr qreal kTrackRadius = 10;
constexpr qreal kKnob = 16;
constexpr qreal kKnobInset = 2;
constexpr int kSlideMs = 150;
}  // namespace

CustomToggle::CustomToggle(bool isOn, QString label, QWidget* parent)
    : QAbstractButton(parent), isOn_(isOn), label_(std::move(label)), knobPosition_(isOn ? 1.0 : 0.0) {
    UiKit::ensureInstalled();
    setFixedSize(int(kTrackWidth), int(kTrackHeight));
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &CustomToggle::toggle);
}

void CustomToggle::setOn(bool on) {
    if (animation_) animation_->stop();
    knobPosition_ = on ? 1.0 : 0.0;
    update();
    if (on == isOn_) return;
    isOn_ = on;
    Q_EMIT isOnChanged(isOn_);
}

void CustomToggle::toggle() {
    const bool reduceMotion = ReduceMotion::isOn();
    isOn_ = !isOn_;
    const qreal target = isOn_ ? 1.0 : 0.0;
    if (reduceMotion || !isVisible()) {
        if (animation_) animation_->stop();
        knobPosition_ = target;
        update();
    } else {
        if (!animation_) {
            animation_ = new QVariantAnimation(this);
            animation_->setDuration(kSlideMs);
            animation_->setEasingCurve(KitDrawing::easeInOut());
            connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                knobPosition_ = v.toReal();
                update();
            });
        }
        animation_->stop();
        // A press during a slide turns the knob back from where it is.
        animation_->setStartValue(knobPosition_);
        animation_->setEndValue(target);
        animation_->start();
    }
    Q_EMIT isOnChanged(isOn_);
}

bool CustomToggle::isAnimating() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void CustomToggle::settle() {
    if (animation_) animation_->stop();
    knobPosition_ = isOn_ ? 1.0 : 0.0;
}

AccessibleFacts CustomToggle::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, label_);
    f.value = isOn_ ? tr("On") : tr("Off");
    f.description = accessibleDescription();
    f.checked = isOn_;
    return f;
}

void CustomToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    const QRectF track(0, 0, kTrackWidth, kTrackHeight);
    const QColor off = ThemeTokens::textMuted().in(this);
    const QColor on = ThemeTokens::accent().in(this);
    p.fillPath(KitDrawing::roundedRect(track, kTrackRadius), KitDrawing::mix(off, on, knobPosition_));
    const qreal travel = kTrackWidth - kKnob - 2 * kKnobInset;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(kKnobInset + travel * knobPosition_, kKnobInset, kKnob, kKnob));
    KitDrawing::focusRing(p, this, track, kTrackRadius);
}

void CustomToggle::hideEvent(QHideEvent* e) {
    // Nothing slides while no one can see it.
    settle();
    QAbstractButton::hideEvent(e);
}

void CustomToggle::focusInEvent(QFocusEvent* e) {
    KitDrawing::noteFocusIn(this, e->reason());
    QAbstractButton::focusInEvent(e);
}

}  // namespace mb
