#include "format_assistant/FormatAssistantChip.h"

#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"

#include <QFontMetrics>
#include <QPainter>

namespace mb {

namespace {
constexpr int horizontalInset = 12;
constexpr int verticalInset = 6;
}  // namespace

FormatAssistantChip::FormatAssistantChip(QString title, bool isSelected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setText(title);
    setCheckable(true);
    setChecked(isSelected);
    setFont(ThemeTokens::fontBody());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

QSize FormatAssistantChip::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 2 * horizontalInset, m.height() + 2 * verticalInset};
}

AccessibleFacts FormatAssistantChip::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, text());
    if (isSelected()) f.checked = true;
    return f;
}

void FormatAssistantChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath capsule = KitDrawing::capsule(r);
    if (isSelected()) {
        p.fillPath(capsule, ThemeTokens::attention().in(this));
        p.setPen(Qt::white);
    } else {
        p.fillPath(capsule, ThemeTokens::surface().in(this));
        p.setPen(QPen(ThemeTokens::border().in(this), 1));
        p.drawPath(capsule);
        p.setPen(ThemeTokens::textPrimary().in(this));
    }
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    KitDrawing::focusRing(p, this, r, r.height() / 2);
}

}  // namespace mb
