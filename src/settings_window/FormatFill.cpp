/*
 * Paints a theme-coloured plate and builds separator lines from that same widget, square and
 * without an outline.
 */
#include "settings_window/FormatFill.h"

#include "ui/KitDrawing.h"

namespace mb {

FormatFill::FormatFill(ThemeColor fill, qreal cornerRadius, bool outlined, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), cornerRadius_(cornerRadius), outlined_(outlined) {}

// The colour is resolved against this widget at each paint, not stored resolved by the
// constructor.
void FormatFill::paintEvent(QPaintEvent*) { KitDrawing::fillPlate(this, fill_.in(this), cornerRadius_, outlined_); }

FormatFill* formatLine(Qt::Orientation orientation, QWidget* parent) {
    // A non-null parent owns the line; otherwise the caller must delete it.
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
