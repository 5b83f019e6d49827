/*
 * Shows or hides a check mark with "Saved" by animating an opacity effect over the whole widget.
 * setShown records the target in shown_ first; the fade then catches up, and its end hides the
 * widget if the target is still hidden.
 */
#include "settings_window/FormatSavedMark.h"

#include "platform/motion/ReduceMotion.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>

namespace mb {

FormatSavedMark::FormatSavedMark(bool shown, QWidget* parent)
    : QWidget(parent), shown_(shown), opacity_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(opacity_, "opacity", this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolView(QStringLiteral("checkmark"), 11, ThemeTokens::success(), this), 0, Qt::AlignVCenter);
    row->addWidget(new ThemeLabel(tr("Saved"), ThemeTokens::textMuted(), ThemeTokens::fontCaption(), this), 0,
                   Qt::AlignVCenter);
    opacity_->setOpacity(shown ? 1.0 : 0.0);
    setGraphicsEffect(opacity_);
    setVisible(shown);
    fade_->setDuration(fadeMilliseconds);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    // Hiding waits for the end of the fade out; after a fade in, shown_ is true and nothing
    // happens.
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (!shown_) hide();
    });
}

void FormatSavedMark::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    fade_->stop();
    if (ReduceMotion::isOn()) {
        opacity_->setOpacity(shown ? 1.0 : 0.0);
        setVisible(shown);
        return;
    }
    if (shown) show();
    // Starts from the present opacity, so a fade out turned round at 0.4 rises from 0.4 without a
    // jump.
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(shown ? 1.0 : 0.0);
    fade_->start();
}

AccessibleFacts FormatSavedMark::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, tr("Changes Saved"));
    // Follows the target, so the mark is no longer read out while it fades.
    f.hidden = !shown_;
    return f;
}

}  // namespace mb
