/*
 * Shows the onboarding steps one after another and draws the dots that mark the current one. A
 * step's button calls advance(), which picks the next screen from flow(), builds its widget, tells
 * the indicator and either swaps the widgets at once or slides them. Only one slide runs at a
 * time: endTransition_ holds its clean-up, which runs when the slide finishes or when a further
 * advance() cuts it short.
 */
#include "onboarding/OnboardingView.h"

#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingReadyStep.h"
#include "onboarding/OnboardingSetupStep.h"
#include "onboarding/OnboardingWelcomeStep.h"
#include "platform/motion/ReduceMotion.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVariantAnimation>

namespace mb {

namespace {
constexpr int kTransitionMs = 250;
constexpr int kIndicatorBottom = 20;
}  // namespace

std::optional<OnboardingStep> onboardingStepFromRaw(int raw) {
    // The bounds mirror the enum's values 0 to 2, so a new step needs them changed, along with the
    // list below, flow(), stepName() and makeStep().
    if (raw < 0 || raw > 2) return std::nullopt;
    return OnboardingStep(raw);
}

const QList<OnboardingStep>& allOnboardingSteps() {
    static const QList<OnboardingStep> all{OnboardingStep::welcome, OnboardingStep::setup, OnboardingStep::ready};
    return all;
}

// The step is the only field that equality compares, so equal screens get equal hashes.
size_t qHash(const OnboardingScreen& screen, size_t seed) {
    return ::qHash(std::pair<int, int>(0, int(screen.step)), seed);
}

// ---- StepIndicator -----------------------------------------------------------------------

StepIndicator::StepIndicator(OnboardingScreen current, QList<OnboardingScreen> flow, bool reduceMotion, QWidget* parent)
    : QWidget(parent), current_(current), flow_(std::move(flow)), reduceMotion_(reduceMotion) {}

void StepIndicator::setCurrent(OnboardingScreen current) {
    // A repeated screen must not overwrite previous_ or replay the change.
    if (current == current_) return;
    previous_ = current_;
    current_ = current;
    // With progress at 1, paintEvent() skips the blending and draws the final dots at once.
    if (reduceMotion_) {
        progress_ = 1.0;
        update();
        return;
    }
    // Created at the first animated change and reused afterwards.
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(kTransitionMs);
        animation_->setEasingCurve(KitDrawing::easeInOut());
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toDouble();
            update();
        });
    }
    // A change during a running animation starts again from 0 with the new pair of dots; the dot
    // that was shrinking before is then drawn at its final size.
    animation_->stop();
    progress_ = 0;
    animation_->start();
}

QString StepIndicator::stepName(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return tr("Welcome");
    case OnboardingStep::setup: return tr("Setup");
    case OnboardingStep::ready: return tr("Ready");
    }
    return {};
}

QString StepIndicator::label() const {
    const qsizetype at = flow_.indexOf(current_);
    return tr("Step %1 of %2").arg(at < 0 ? 1 : at + 1).arg(flow_.size());
}

// Counts an 8 pt cell for each dot and an 8 pt gap between two: three screens give 3 × 8 + 2 × 8 =
// 40.
QSize StepIndicator::sizeHint() const {
    return {int(flow_.size()) * 8 + int(std::max<qsizetype>(0, flow_.size() - 1)) * 8, 8};
}

AccessibleFacts StepIndicator::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, label());
    f.value = stepName(current_.step);
    return f;
}

void StepIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor accent = ThemeTokens::accent().in(this), muted = ThemeTokens::textMuted().in(this);
    // Each dot sits in an 8-pt cell, 8 pt from the next, all centred.
    const qreal total = flow_.size() * 8 + std::max<qsizetype>(0, flow_.size() - 1) * 8;
    // At a width of 520 the three dots take 40, so their cells start at 240, 256 and 272.
    qreal x = (width() - total) / 2.0;
    const qreal cy = height() / 2.0;
    for (const OnboardingScreen& s : flow_) {
        qreal d = dotDiameter(s);
        QColor c = s == current_ ? accent : muted;
        // Only the dot being left and the one being entered are blended. At progress 0.5 both are
        // 7 wide, one growing from 6 and the other shrinking from 8.
        if (progress_ < 1.0 && previous_ && (s == current_ || s == *previous_)) {
            // Between the two sizes and colours while the change animates.
            const qreal from = s == current_ ? 6 : 8, to = s == current_ ? 8 : 6;
            d = from + (to - from) * progress_;
            c = s == current_ ? KitDrawing::mix(muted, accent, progress_) : KitDrawing::mix(accent, muted, progress_);
        }
        p.setBrush(c);
        // x + 4 is the middle of the cell, so a dot stays centred while its size changes.
        p.drawEllipse(QRectF(x + 4 - d / 2, cy - d / 2, d, d));
        x += 16;
    }
}

// ---- OnboardingView ----------------------------------------------------------------------

OnboardingView::OnboardingView(AppSettings& settings, ModelManager& modelManager, StatusManager& status,
                               std::shared_ptr<OnboardingControllerStart> controllerStart,
                               std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), settings_(settings), modelManager_(modelManager), status_(status),
      controllerStart_(std::move(controllerStart)), onComplete_(std::move(onComplete)),
      current_{OnboardingStep::welcome}, reduceMotion_(ReduceMotion::isOn()),
      indicator_(new StepIndicator(current_, flow(), reduceMotion_, this)) {
    // At 580 high the step gets the upper 552 and the indicator the 8 below it, leaving 20 free at
    // the bottom.
    setFixedSize(520, 580);
    stepView_ = makeStep(current_);
    stepView_->setGeometry(stepArea());
    stepView_->show();
    indicator_->setGeometry(0, height() - kIndicatorBottom - 8, width(), 8);
}

const QList<OnboardingScreen>& OnboardingView::flow() {
    static const QList<OnboardingScreen> screens{
        {OnboardingStep::welcome}, {OnboardingStep::setup}, {OnboardingStep::ready}};
    return screens;
}

QRect OnboardingView::stepArea() const { return QRect(0, 0, width(), height() - kIndicatorBottom - 8); }

void OnboardingView::resizeEvent(QResizeEvent*) {
    if (stepView_) stepView_->setGeometry(stepArea());
    indicator_->setGeometry(0, height() - kIndicatorBottom - 8, width(), 8);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

QWidget* OnboardingView::makeStep(OnboardingScreen screen) {
    // The callback holds a guarded pointer, so a step that calls it after the view is gone does
    // nothing.
    const auto advance = [self = QPointer<OnboardingView>(this)] {
        if (self) self->advance();
    };
    switch (screen.step) {
    case OnboardingStep::welcome: return new OnboardingWelcomeStep(settings_, advance, this);
    case OnboardingStep::setup: return new OnboardingSetupStep(settings_, advance, this);
    case OnboardingStep::ready:
        // The last step gets the completion in place of advance(), which would have nowhere to go.
        return new OnboardingReadyStep(settings_, modelManager_, status_, controllerStart_, onComplete_, this);
    }
    // Reached only for a value outside the enum; callers still get a widget to place.
    return new QWidget(this);
}

void OnboardingView::advance() {
    const qsizetype at = flow().indexOf(current_);
    if (at < 0 || at + 1 >= flow().size()) return;
    current_ = flow().at(at + 1);
    // stop() before the end does not emit finished, so the clean-up has to be called by hand
    // below. It removes the widget of the earlier step and puts the current one in place before
    // that one becomes the old side of the new slide.
    if (transition_) {
        transition_->stop();
        delete transition_.data();
    }
    // The exchange empties the member before the call, so a clean-up runs once only.
    if (endTransition_) std::exchange(endTransition_, nullptr)();
    QPointer<QWidget> old = stepView_;
    stepView_ = makeStep(current_);
    const QRect area = stepArea();
    indicator_->setCurrent(current_);
    if (reduceMotion_ || !old) {
        delete old.data();
        stepView_->setGeometry(area);
        // A child added to a visible parent stays hidden until shown, so it first appears with its
        // geometry already set.
        stepView_->show();
        return;
    }
    // The new step comes in from the trailing edge while the old one leaves towards the
    // leading edge, both fading.
    auto* group = new QParallelAnimationGroup(this);
    // Puts a widget at its start position and opacity and adds both animations to the group, so
    // moving and fading run in parallel. In a 520 wide area the old step goes from x 0 to -520 and
    // the new one from 520 to 0.
    const auto slide = [&](QWidget* w, QPoint from, QPoint to, qreal opacityFrom, qreal opacityTo) {
        auto* effect = new QGraphicsOpacityEffect(w);
        effect->setOpacity(opacityFrom);
        w->setGraphicsEffect(effect);
        w->setGeometry(QRect(from, area.size()));
        auto* move = new QPropertyAnimation(w, "pos", group);
        move->setStartValue(from);
        move->setEndValue(to);
        auto* fade = new QPropertyAnimation(effect, "opacity", group);
        fade->setStartValue(opacityFrom);
        fade->setEndValue(opacityTo);
        for (QPropertyAnimation* a : {move, fade}) {
            a->setDuration(kTransitionMs);
            a->setEasingCurve(KitDrawing::easeInOut());
        }
    };
    slide(old, area.topLeft(), area.topLeft() - QPoint(area.width(), 0), 1.0, 0.0);
    slide(stepView_, area.topLeft() + QPoint(area.width(), 0), area.topLeft(), 0.0, 1.0);
    stepView_->show();
    // Guarded pointers, because either widget may be destroyed before the slide ends.
    endTransition_ = [old, current = QPointer<QWidget>(stepView_), area] {
        delete old.data();
        // Effects off again: the step's own cards draw their own.
        if (current) {
            current->setGraphicsEffect(nullptr);
            current->setGeometry(area);
        }
    };
    connect(group, &QAbstractAnimation::finished, this, [this] {
        if (endTransition_) std::exchange(endTransition_, nullptr)();
    });
    transition_ = group;
    // The group deletes itself when stopped, and transition_, a QPointer, then becomes null.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace mb
