#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>

#include <functional>

namespace mb {

// A selectable capsule: white text on the attention fill when selected, otherwise primary
// text on the surface fill with a 1-point outline. Pressing runs the action; it never
// deselects itself. Main thread only.
class FormatAssistantChip : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    FormatAssistantChip(QString title, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }
    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}

private:
    std::function<void()> action_;
};

}  // namespace mb
