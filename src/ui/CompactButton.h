#pragma once

#include "ui/FilledButton.h"

namespace mb {

// A small button whose colours and text size the caller chooses. Main thread only.
class CompactButton : public FilledButton {
    Q_OBJECT
public:
    CompactButton(QString label, ThemeColor accentColor, ThemeColor foregroundColor, qreal fontSize,
                  QFont::Weight fontWeight, std::function<void()> action, QWidget* parent = nullptr);

    const ThemeColor& accentColor() const { return style().fill; }
    const ThemeColor& foregroundColor() const { return style().text; }
    qreal fontSize() const { return fontSize_; }
    QFont::Weight fontWeight() const { return fontWeight_; }

private:
    qreal fontSize_;
    QFont::Weight fontWeight_;
};

}  // namespace mb
