#include "ui/SpacedLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace mb {

SpacedLabel::SpacedLabel(const QString& text, ThemeColor color, const QFont& font, qreal lineSpacing, int maxLines,
                         QWidget* parent)
    : ThemeLabel(text, std::move(color), font, parent), lineSpacing_(lineSpacing), maxLines_(maxLines) {
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QList<SpacedLabel::Line> SpacedLabel::layoutLines(qreal width) const {
    QList<Line> lines;
    const QFontMetricsF metrics(font());
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    qreal top = 0;
    int offset = 0;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max<qreal>(1, width));
            if (maxLines_ > 0 && lines.size() == maxLines_) break;
            lines.append({offset + line.textStart(), line.textLength(), top});
            top += metrics.height() + lineSpacing_;
            any = true;
        }
        layout.endLayout();
        if (!any && (maxLines_ == 0 || lines.size() < maxLines_)) {
            lines.append({offset, 0, top});  // an empty paragraph still takes its line
            top += metrics.height() + lineSpacing_;
        }
        if (maxLines_ > 0 && lines.size() == maxLines_) break;
        offset += paragraph.size() + 1;
    }
    return lines;
}

int SpacedLabel::lineCount(int width) const { return int(layoutLines(width).size()); }

int SpacedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int n = lineCount(width - m.left() - m.right());
    if (n == 0) return m.top() + m.bottom();
    const qreal lineHeight = QFontMetricsF(font()).height();
    return int(std::ceil(n * lineHeight + (n - 1) * lineSpacing_)) + m.top() + m.bottom();
}

QSize SpacedLabel::sizeHint() const {
    const int width = QLabel::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize SpacedLabel::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

void SpacedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const qreal ascent = QFontMetricsF(font()).ascent();
    const QString all = text();
    for (const Line& line : layoutLines(area.width())) {
        p.drawText(QPointF(area.left(), area.top() + line.top + ascent), all.mid(line.start, line.length));
    }
}

}  // namespace mb
