#include "settings_window/FormatFill.h"

#include <QPainter>
#include <QPainterPath>

namespace mb {

FormatFill::FormatFill(ThemeColor fill, qreal cornerRadius, bool outlined, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), cornerRadius_(cornerRadius), outlined_(outlined) {}

void FormatFill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, cornerRadius_ > 0);
    const QRectF r = outlined_ ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    QPainterPath path;
    path.addRoundedRect(r, cornerRadius_, cornerRadius_);
    p.fillPath(path, fill_.in(this));
    if (outlined_) {
        p.setPen(QPen(ThemeTokens::border().in(this), 1));
        p.drawPath(path);
    }
}

FormatFill* formatLine(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new FormatFill(ThemeTokens::border(), 0, false, parent);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        line->setFixedWidth(1);
        line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    return line;
}

}  // namespace mb
