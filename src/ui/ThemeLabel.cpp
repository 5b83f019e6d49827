#include "ui/ThemeLabel.h"

#include "ui/UiKit.h"

#include <QEvent>

namespace mb {

ThemeLabel::ThemeLabel(const QString& text, ThemeColor color, const QFont& font, QWidget* parent)
    : QLabel(text, parent), color_(std::move(color)) {
    UiKit::ensureInstalled();
    setFont(font);
    setTextFormat(Qt::PlainText);
    applyColor();
}

void ThemeLabel::setColor(ThemeColor color) {
    color_ = std::move(color);
    applyColor();
}

void ThemeLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) applyColor();
}

void ThemeLabel::applyColor() {
    // The scheme is the surroundings': the label's own palette holds its text colour, and a
    // dark text would make a tree that turned dark look light to it.
    const QWidget* surroundings = parentWidget() ? parentWidget() : this;
    const QColor c = color_.in(surroundings);
    // Setting the palette sends another palette change; an equal colour ends it there.
    if (palette().color(QPalette::WindowText) == c) return;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    setPalette(pal);
}

}  // namespace mb
