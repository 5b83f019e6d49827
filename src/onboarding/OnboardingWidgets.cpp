#include "onboarding/OnboardingWidgets.h"

#include "ui/KitDrawing.h"
#include "ui/ThemeLabel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace mb {

OnboardingButton::OnboardingButton(const QString& label, Style style, std::function<void()> action, bool isLink,
                                   QWidget* parent)
    : FilledButton(label, std::move(style), std::move(action), parent), isLink_(isLink) {
    setCursor(Qt::PointingHandCursor);
}

OnboardingButton* OnboardingButton::large(const QString& label, int width, ThemeColor fill, std::function<void()> action,
                                          QWidget* parent) {
    auto* b = new OnboardingButton(label, Style{fill, ThemeColor::white(), ThemeTokens::systemFont(15, QFont::DemiBold), 0, 0, 10},
                                   std::move(action), false, parent);
    b->setFixedSize(width, 44);
    return b;
}

OnboardingButton* OnboardingButton::link(const QString& label, ThemeColor color, std::function<void()> action,
                                         QWidget* parent) {
    return new OnboardingButton(label, Style{ThemeColor::clear(), color, ThemeTokens::systemFont(13, QFont::Medium), 2, 2, 4},
                                std::move(action), true, parent);
}

void OnboardingButton::setColor(ThemeColor color) {
    Style s = style();
    (isLink_ ? s.text : s.fill) = std::move(color);
    setStyle(std::move(s));
}

AccessibleFacts OnboardingButton::accessibleFacts() const {
    AccessibleFacts f = FilledButton::accessibleFacts();
    f.description = hint_;
    if (!accessibleLabel_.isEmpty()) f.name = accessibleLabel_;
    return f;
}

OnboardingBox::OnboardingBox(QWidget* parent, qreal radius)
    : QWidget(parent), content_(new QVBoxLayout(this)), radius_(radius), fill_(ThemeTokens::surface()),
      border_(ThemeTokens::border()) {
    content_->setContentsMargins(16, 16, 16, 16);
    content_->setSpacing(8);
}

void OnboardingBox::setColors(ThemeColor fill, ThemeColor border) {
    fill_ = std::move(fill);
    border_ = std::move(border);
    update();
}

void OnboardingBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_.in(this));
    p.drawPath(KitDrawing::roundedRect(QRectF(rect()), radius_));
    KitDrawing::strokeOutline(p, QRectF(rect()), radius_, border_.in(this));
}

ThemeLabel* wrappedLabel(const QString& text, ThemeColor color, const QFont& font, QWidget* parent, Qt::Alignment alignment) {
    auto* l = new ThemeLabel(text, std::move(color), font, parent);
    l->setWordWrap(true);
    l->setAlignment(alignment);
    return l;
}

}  // namespace mb
