#pragma once

#include "ui/ThemeTokens.h"

#include <QLabel>

namespace mb {

// A text in one of the theme's colours and fonts; recolours itself when the scheme
// changes. Main thread only.
class ThemeLabel : public QLabel {
    Q_OBJECT
public:
    ThemeLabel(const QString& text, ThemeColor color, const QFont& font, QWidget* parent = nullptr);

    const ThemeColor& color() const { return color_; }
    void setColor(ThemeColor color);

    // Wraps the text onto at most `lines` lines at the label's width, the last one ending in
    // "…" when the text needs more; 0 shows every line. The whole text stays in fullText().
    void setLineLimit(int lines);
    int lineLimit() const { return lineLimit_; }
    QString fullText() const { return lineLimit_ > 0 ? fullText_ : text(); }
    // The text as `lines` lines of `width` show it in `font`.
    static QString elidedToLines(const QString& text, const QFont& font, int width, int lines);

protected:
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyColor();
    void applyLineLimit();

    ThemeColor color_;
    int lineLimit_ = 0;
    QString fullText_;
};

}  // namespace mb
