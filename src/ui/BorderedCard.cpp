#include "ui/BorderedCard.h"

#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QRegion>

namespace mb {

namespace {

// Paints the outline above the view's children; lets every event through to them.
class CardOutline : public QWidget {
public:
    CardOutline(QWidget* view, const BorderedCard* card) : QWidget(view), card_(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("mb_card_outline"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        KitDrawing::strokeOutline(p, rect(), card_->cornerRadius(), ThemeTokens::border().in(this));
    }

private:
    const BorderedCard* card_;
};

}  // namespace

BorderedCard::BorderedCard(QWidget* view, qreal cornerRadius)
    : QObject(view), view_(view), cornerRadius_(cornerRadius) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("mb_bordered_card"));
    outline_ = new CardOutline(view, this);
    view->installEventFilter(this);
    follow();
    outline_->show();
}

BorderedCard* BorderedCard::of(const QWidget* view) {
    return view ? view->findChild<BorderedCard*>(QStringLiteral("mb_bordered_card"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

bool BorderedCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::Resize: follow(); break;
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
            // A child added later must stay below the outline.
            if (outline_) outline_->raise();
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void BorderedCard::setCornerRadius(qreal cornerRadius) {
    cornerRadius_ = cornerRadius;
    follow();
    if (outline_) outline_->update();
}

void BorderedCard::follow() {
    if (!view_ || !outline_) return;
    outline_->setGeometry(view_->rect());
    outline_->raise();
    // Widgets cannot clip their children with soft edges; the mask cuts the corners and
    // the outline drawn over the cut hides its steps.
    const QPainterPath shape = KitDrawing::roundedRect(QRectF(view_->rect()), cornerRadius_);
    view_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

BorderedCard* borderedCard(QWidget* view, qreal cornerRadius) {
    if (!view) return nullptr;
    if (auto* existing = BorderedCard::of(view)) {
        existing->setCornerRadius(cornerRadius);
        return existing;
    }
    return new BorderedCard(view, cornerRadius);
}

}  // namespace mb
