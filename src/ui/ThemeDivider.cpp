#include "ui/ThemeDivider.h"

#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QPainter>

namespace mb {

ThemeDivider::ThemeDivider(QWidget* parent) : QWidget(parent) {
    UiKit::ensureInstalled();
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

AccessibleFacts ThemeDivider::accessibleFacts() const {
    return AccessibleFacts::decoration(QAccessible::Separator);
}

void ThemeDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::divider().in(this));
}

}  // namespace mb
