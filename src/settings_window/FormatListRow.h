#pragma once

#include "core/OutputFormat.h"

#include <QAbstractButton>

namespace mb {

// One format in the formats tab's list: its symbol and its name on a rounded fill while it
// is the selected one. Its whole rectangle takes clicks; assistive technology reads the
// name and the selection as the checked state. Main thread only.
class FormatListRow : public QAbstractButton {
    Q_OBJECT
public:
    FormatListRow(const OutputFormat& format, bool selected, QWidget* parent = nullptr);

    void setFormat(const OutputFormat& format, bool selected);
    const OutputFormat& format() const { return format_; }
    bool isSelectedRow() const { return selected_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}  // the tab decides what is selected

private:
    QFont nameFont() const;

    OutputFormat format_;
    bool selected_ = false;
};

}  // namespace mb
