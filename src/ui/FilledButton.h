#pragma once

#include "ui/AccessibleView.h"
#include "ui/ThemeTokens.h"

#include <QAbstractButton>

#include <functional>

namespace mb {

// A borderless button whose content is its label on a rounded fill: the common body of
// the primary, secondary and compact buttons. It sizes itself to its text. It has no
// pressed look; disabled, it is dimmed like any disabled plain button. Main thread only.
class FilledButton : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    struct Style {
        ThemeColor fill;
        ThemeColor text;
        QFont font;
        qreal horizontalInset = 0;
        qreal verticalInset = 0;
        qreal cornerRadius = 0;
    };

    FilledButton(QString label, Style style, std::function<void()> action, QWidget* parent = nullptr);

    QString label() const { return text(); }
    const std::function<void()>& action() const { return action_; }
    const Style& style() const { return style_; }
    // A new look, for a button whose colours follow a state.
    void setStyle(Style style);

    // How strongly a disabled button is dimmed; 0.45 unless a view needs another.
    void setDisabledOpacity(qreal opacity);
    qreal disabledOpacity() const { return disabledOpacity_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    Style style_;
    std::function<void()> action_;
    qreal disabledOpacity_;
};

}  // namespace mb
