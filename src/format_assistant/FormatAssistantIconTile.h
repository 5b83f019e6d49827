#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>

namespace mb {

// One catalogue symbol as a 30 × 26 tile; highlighted in the attention colour when it is
// the chosen one. Main thread only.
class FormatAssistantIconTile : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    FormatAssistantIconTile(QString symbol, QWidget* parent = nullptr);
    const QString& symbol() const { return symbol_; }
    bool isHighlighted() const { return isChecked(); }
    void setHighlighted(bool on) { setChecked(on); }
    QSize sizeHint() const override { return {30, 26}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}

private:
    QString symbol_;
};

}  // namespace mb
