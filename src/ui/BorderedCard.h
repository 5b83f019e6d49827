#pragma once

#include <QGraphicsEffect>

namespace mb {

// Clips a view with all its children to a rounded rectangle (soft-edged) and draws the
// 1-point border outline over its content. Lives as the view's graphics effect, so a
// view has at most one such card and no other effect. Main thread only.
class BorderedCard : public QGraphicsEffect {
    Q_OBJECT
public:
    BorderedCard(QWidget* view, qreal cornerRadius);

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal cornerRadius);
    // The card decorating a view, or nullptr.
    static BorderedCard* of(const QWidget* view);

protected:
    void draw(QPainter* painter) override;

private:
    QWidget* view_;
    qreal cornerRadius_;
};

// Puts a bordered card on the view (or changes the radius of the one it has).
BorderedCard* borderedCard(QWidget* view, qreal cornerRadius);

}  // namespace mb
