#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace mb {

// Clips a view to a rounded rectangle and draws the 1-point border outline on top of
// its content. Follows the view's size; removed with the view. Main thread only.
class BorderedCard : public QObject {
    Q_OBJECT
public:
    BorderedCard(QWidget* view, qreal cornerRadius);

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal cornerRadius);
    // The card decorating a view, or nullptr.
    static BorderedCard* of(const QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QPointer<QWidget> view_;
    QPointer<QWidget> outline_;
    qreal cornerRadius_;
};

// Puts a bordered card on the view (or changes the radius of the one it has).
BorderedCard* borderedCard(QWidget* view, qreal cornerRadius);

}  // namespace mb
