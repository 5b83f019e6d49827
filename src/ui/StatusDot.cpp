#include "ui/StatusDot.h"

#include "ui/UiKit.h"

#include <QPainter>

namespace mb {

const ThemeColor& StatusDot::color(const AppStatus& status) {
    switch (status.kind()) {
    case AppStatus::Case::launching: return ThemeTokens::pending();
    case AppStatus::Case::error: return ThemeTokens::error();
    case AppStatus::Case::ready: return ThemeTokens::success();
    case AppStatus::Case::recording: return ThemeTokens::warning();
    case AppStatus::Case::processing: return ThemeTokens::pending();
    }
    return ThemeTokens::pending();
}

StatusDot::StatusDot(AppStatus status, QWidget* parent) : QWidget(parent), status_(std::move(status)) {
    UiKit::ensureInstalled();
    setFixedSize(8, 8);
}

void StatusDot::setStatus(AppStatus status) {
    status_ = std::move(status);
    update();
}

AccessibleFacts StatusDot::accessibleFacts() const {
    return AccessibleFacts::decoration();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(status_).in(this));
    p.drawEllipse(QRectF(0, 0, 8, 8));
}

}  // namespace mb
