#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

namespace mb {

// A 1-point line as wide as its container allows. Hidden from assistive technology.
// Main thread only.
class ThemeDivider : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    explicit ThemeDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {1, 1}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace mb
