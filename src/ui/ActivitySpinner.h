#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

class QTimer;

namespace mb {

// An indeterminate progress indicator: a ring of twelve spokes, one brighter than the
// rest, turning while the indicator is shown. Sizes follow the desktop's three control
// sizes. Main thread only.
class ActivitySpinner : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    enum class Size { mini, small, large };

    ActivitySpinner(Size size, QString accessibleLabel = {}, QWidget* parent = nullptr);

    static int side(Size size);
    QSize sizeHint() const override { return {side_, side_}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int side_;
    QString label_;
    int step_ = 0;
    QTimer* timer_;
};

}  // namespace mb
