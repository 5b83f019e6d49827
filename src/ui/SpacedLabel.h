#pragma once

#include "ui/ThemeLabel.h"

namespace mb {

// A wrapped plain text with extra space between its lines, cut after its last whole line
// when a line limit is set. Main thread only.
class SpacedLabel : public ThemeLabel {
    Q_OBJECT
public:
    // maxLines 0: no limit.
    SpacedLabel(const QString& text, ThemeColor color, const QFont& font, qreal lineSpacing, int maxLines = 0,
                QWidget* parent = nullptr);

    qreal lineSpacing() const { return lineSpacing_; }
    int maxLines() const { return maxLines_; }
    // The lines the text takes at a width, within the limit.
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Each line's text range and top at a width, within the limit.
    struct Line {
        int start;
        int length;
        qreal top;
    };
    QList<Line> layoutLines(qreal width) const;

    qreal lineSpacing_;
    int maxLines_;
};

}  // namespace mb
