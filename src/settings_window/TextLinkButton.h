#pragma once

#include "ui/AccessibleView.h"
#include "ui/ThemeTokens.h"

#include <QAbstractButton>

namespace mb {

// A plain button drawn as its title alone in the accent colour (or another), optionally followed by a
// small symbol; the About page's links and disclosure. Main thread only.
class TextLinkButton : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    TextLinkButton(const QString& title, const QFont& font, QWidget* parent = nullptr);

    // What assistive technology reads: the name (the title unless set) and the hint.
    void setAccessibleTexts(const QString& name, const QString& hint);
    const QString& accessibleHint() const { return hint_; }
    // A symbol after the title, 9-point semibold size; empty for none.
    void setTrailingSymbol(const QString& symbol);
    const QString& trailingSymbol() const { return symbol_; }
    // The title's colour; the accent unless set.
    void setColor(const ThemeColor& color);
    const ThemeColor& color() const { return color_; }

    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font_;
    QString name_;
    QString hint_;
    QString symbol_;
    ThemeColor color_ = ThemeTokens::accent();
};

}  // namespace mb
