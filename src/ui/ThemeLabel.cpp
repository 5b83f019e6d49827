#include "ui/ThemeLabel.h"

#include "ui/UiKit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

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

void ThemeLabel::setLineLimit(int lines) {
    if (lineLimit_ == 0) fullText_ = text();
    lineLimit_ = lines;
    setWordWrap(true);
    applyLineLimit();
}

QString ThemeLabel::elidedToLines(const QString& text, const QFont& font, int width, int lines) {
    if (lines <= 0 || width <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0, count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (++count == lines) lastStart = line.textStart();
        if (count > lines) break;
    }
    layout.endLayout();
    if (count <= lines) return text;
    // The lines before the last as they wrap; the last holds the rest, cut to the width.
    const QString rest = text.mid(lastStart).simplified();
    return text.left(lastStart) + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

void ThemeLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) applyColor();
    if (e->type() == QEvent::FontChange) applyLineLimit();
}

void ThemeLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    applyLineLimit();
}

void ThemeLabel::applyLineLimit() {
    if (lineLimit_ <= 0) return;
    // Every new width cuts the whole text again, so a wider label shows more of it.
    const int width = contentsRect().width() - 2 * margin();
    setText(width > 0 ? elidedToLines(fullText_, font(), width, lineLimit_) : fullText_);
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
