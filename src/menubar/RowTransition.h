#pragma once

#include <QPointer>
#include <QWidget>

namespace mb {

// How a banner comes and goes in the menu: it moves in from its top edge while it fades in,
// and moves back up while it fades out. Drawn as a picture of the row over its place, so
// the row itself stays untouched. Main thread only.
class RowTransition : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 250;

    // Once the row is laid out; nothing when it is not on screen.
    static void enter(QWidget* row);
    // From where the row is now, before it is removed.
    static void leave(QWidget* row);

    // 0 at the start, 1 at the end.
    qreal progress() const { return progress_; }
    bool entering() const { return entering_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    RowTransition(QWidget* row, QPixmap picture, bool entering);
    void step(qreal progress);

    QPointer<QWidget> row_;
    QPixmap picture_;
    bool entering_;
    qreal progress_ = 0;
};

}  // namespace mb
