/*
 * Animates a row's coming and going by drawing a picture of it in a temporary sibling widget above
 * it. enter() hides the row behind a zero-opacity effect, waits one event loop turn for the
 * layout, then starts the overlay; leave() takes the picture at once. The animation drives step(),
 * step() asks for a repaint, and the overlay deletes itself at the end.
 */
#include "menubar/RowTransition.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace mb {

namespace {

// Sized in device pixels so it stays sharp: a 300 x 40 row at ratio 2 gives a 600 x 80 picture
// that still draws as 300 x 40. DrawChildren alone leaves out the window background, so unpainted
// parts stay transparent.
QPixmap pictureOf(QWidget* row) {
    QPixmap picture(row->size() * row->devicePixelRatioF());
    picture.setDevicePixelRatio(row->devicePixelRatioF());
    picture.fill(Qt::transparent);
    row->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

}  // namespace

RowTransition::RowTransition(QWidget* row, QPixmap picture, bool entering)
    : QWidget(row->parentWidget()), row_(row), picture_(std::move(picture)), entering_(entering) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(row->geometry());
    raise();
    show();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { step(v.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        // The row shows itself again once its picture has arrived.
        if (entering_ && row_) row_->setGraphicsEffect(nullptr);
        deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RowTransition::enter(QWidget* row) {
    if (!row || !row->parentWidget()) return;
    // Hidden until the picture stands over it, so it never flashes in at its place first.
    auto* hide = new QGraphicsOpacityEffect(row);
    hide->setOpacity(0);
    row->setGraphicsEffect(hide);
    // The row is the timer's context object, so the call is dropped if the row is destroyed first.
    QTimer::singleShot(0, row, [row] {
        if (QLayout* layout = row->parentWidget()->layout()) layout->activate();
        if (!row->isVisible() || row->size().isEmpty()) {
            row->setGraphicsEffect(nullptr);
            return;
        }
        // The zero-opacity effect would apply to render() as well and give an empty picture, so it
        // is off just for the shot.
        row->graphicsEffect()->setEnabled(false);
        QPixmap picture = pictureOf(row);
        row->graphicsEffect()->setEnabled(true);
        new RowTransition(row, std::move(picture), true);
    });
}

void RowTransition::leave(QWidget* row) {
    if (!row || !row->parentWidget() || !row->isVisible() || row->size().isEmpty()) return;
    new RowTransition(row, pictureOf(row), false);
}

void RowTransition::step(qreal progress) {
    progress_ = progress;
    // An entering row follows its place if the rows above it move meanwhile.
    if (entering_ && row_) setGeometry(row_->geometry());
    update();
}

void RowTransition::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal shown = entering_ ? progress_ : 1 - progress_;
    p.setOpacity(shown);
    // Opacity and offset share one value. For an entering row 40 high at progress 0.25, the
    // opacity is 0.25 and the picture sits at -30; a leaving row at 0.25 has opacity 0.75 and sits
    // at -10. The part above the widget's top edge is clipped.
    p.drawPixmap(QPointF(0, -height() * (1 - shown)), picture_);
}

}  // namespace mb
