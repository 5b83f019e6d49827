#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QPointer>

class QVariantAnimation;

namespace mb {

// A switch: a 34 × 20 track with a white knob at its trailing end when on. Its label
// names it for assistive technology only. Every change reaches the caller through
// isOnChanged. Main thread only.
class CustomToggle : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    CustomToggle(bool isOn, QString label, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    // A change from the caller: drawn at once, without the slide.
    void setOn(bool on);
    const QString& label() const { return label_; }

    // Inverts the value; the knob slides over 0.15 s unless the desktop asks for
    // reduced motion at the moment of the press, then it jumps.
    void toggle();

    // Where the knob is drawn: 0 at the leading end, 1 at the trailing end.
    qreal knobPosition() const { return knobPosition_; }
    bool isAnimating() const;

    QSize sizeHint() const override { return {34, 20}; }
    AccessibleFacts accessibleFacts() const override;

Q_SIGNALS:
    void isOnChanged(bool isOn);

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void settle();

    bool isOn_;
    QString label_;
    qreal knobPosition_;
    QPointer<QVariantAnimation> animation_;
};

}  // namespace mb
