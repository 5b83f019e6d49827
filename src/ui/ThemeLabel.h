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

protected:
    void changeEvent(QEvent* e) override;

private:
    void applyColor();

    ThemeColor color_;
};

}  // namespace mb
