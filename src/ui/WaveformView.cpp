#include "ui/WaveformView.h"

#include "platform/motion/ReduceMotion.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace mb {

namespace {
constexpr double kBarWidth = 3;
constexpr double kSpacing = 2;
constexpr double kFrameHeight = 16;
constexpr double kRadius = 1;
constexpr int kEaseMs = 150;
}  // namespace

double WaveformView::barHeight(int index, float audioLevel) {
    // A broken buffer's NaN level shows as silence rather than as no bars at all.
    const double level = std::isnan(audioLevel) ? 0.0 : double(audioLevel);
    const double scaled = double(index) * 0.15 * level + level;
    double clamped = scaled;
    if (clamped <= double(0.05f)) clamped = double(0.05f);
    if (clamped > 1.0) clamped = 1.0;
    return 3.0 + 13.0 * clamped;
}

std::array<double, WaveformView::barCount> WaveformView::heightsAt(float level) {
    std::array<double, barCount> h{};
    for (int i = 0; i < barCount; ++i) h[size_t(i)] = barHeight(i, level);
    return h;
}

WaveformView::WaveformView(float audioLevel, QWidget* parent)
    : QWidget(parent), audioLevel_(audioLevel), reduceMotion_(ReduceMotion::isOn()), shown_(heightsAt(audioLevel)) {
    UiKit::ensureInstalled();
    setFixedSize(sizeHint());
}

QSize WaveformView::sizeHint() const {
    return QSize(int(barCount * kBarWidth + (barCount - 1) * kSpacing), int(kFrameHeight));
}

void WaveformView::setAudioLevel(float level) {
    audioLevel_ = level;
    const auto target = heightsAt(level);
    if (reduceMotion_ || !isVisible()) {
        if (animation_) animation_->stop();
        shown_ = target;
        update();
        return;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(kEaseMs);
        animation_->setEasingCurve(KitDrawing::easeOut());
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            const double t = v.toDouble();
            const auto to = heightsAt(audioLevel_);
            for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = from_[i] + (to[i] - from_[i]) * t;
            update();
        });
    }
    // A new level mid-way starts from what is drawn, so the bars never jump back.
    animation_->stop();
    from_ = shown_;
    animation_->start();
}

bool WaveformView::isAnimating() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

AccessibleFacts WaveformView::accessibleFacts() const {
    return AccessibleFacts::decoration();
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeTokens::warning().in(this));
    const double totalWidth = barCount * kBarWidth + (barCount - 1) * kSpacing;
    double x = (width() - totalWidth) / 2.0;
    for (double h : shown_) {
        const QRectF bar(x, (height() - h) / 2.0, kBarWidth, h);
        p.drawPath(KitDrawing::roundedRect(bar, kRadius));
        x += kBarWidth + kSpacing;
    }
}

void WaveformView::hideEvent(QHideEvent* e) {
    if (animation_) animation_->stop();
    shown_ = heightsAt(audioLevel_);
    QWidget::hideEvent(e);
}

}  // namespace mb
