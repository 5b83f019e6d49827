#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace mb {

// A page of the settings window: a vertical scroll view (indicators shown) over a
// leading-aligned column with 24 points between items and 24 points of padding. It draws
// no background of its own, so the window's shows through. Main thread only.
class ScrollPage : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollPage(QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }
    // Flexible space after the items, so a short page sits at the top.
    void endWithSpace();

private:
    QVBoxLayout* column_ = nullptr;
};

}  // namespace mb
