#pragma once

#include "ui/ThemeTokens.h"

#include <QToolButton>

namespace mb {

// A plain tool button showing a symbol, and its text beside it when it has one, both in one
// of the theme's colours; it recolours itself when the scheme changes. Main thread only.
class SymbolToolButton : public QToolButton {
    Q_OBJECT
public:
    SymbolToolButton(QString symbol, int side, ThemeColor color, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }

protected:
    void changeEvent(QEvent* e) override;

private:
    void applyColor();

    QString symbol_;
    int side_;
    ThemeColor color_;
};

}  // namespace mb
