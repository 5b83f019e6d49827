#pragma once

#include "ui/AccessibleView.h"
#include "ui/ThemeTokens.h"

#include <QWidget>

namespace mb {

// A symbol at a size in points, in a theme colour. Decoration: hidden from assistive
// technology, since the text beside it carries the meaning. Main thread only.
class SymbolView : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    SymbolView(QString symbol, int size, ThemeColor color, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {size_, size_}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    int size_;
    ThemeColor color_;
};

}  // namespace mb
