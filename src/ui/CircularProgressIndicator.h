#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

namespace mb {

// A small round determinate progress indicator: a faint ring with an arc in the accent
// colour from the top, clockwise, for the fraction done. Main thread only.
class CircularProgressIndicator : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(double fraction, QString accessibleLabel = {}, QWidget* parent = nullptr);

    // Shown clamped to 0...1.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }

    QSize sizeHint() const override { return {16, 16}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_;
    QString label_;
};

}  // namespace mb
