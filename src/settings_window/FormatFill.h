#pragma once

#include "ui/ThemeTokens.h"

#include <QWidget>

namespace mb {

// A plain view on a theme fill, optionally rounded and outlined in the border colour; the
// formats tab's strips, boxes and lines. Main thread only.
class FormatFill : public QWidget {
    Q_OBJECT
public:
    FormatFill(ThemeColor fill, qreal cornerRadius, bool outlined, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor fill_;
    qreal cornerRadius_;
    bool outlined_;
};

// A line 1 point thick in the border colour, as long as its container allows.
FormatFill* formatLine(Qt::Orientation orientation, QWidget* parent);

}  // namespace mb
