#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>

#include <functional>

namespace mb {

// A row of the status menu: symbol, label, and the key shortcut at the far end; the
// whole row is the button and takes the full width it is given. Highlighted while the
// pointer is over it. Main thread only.
class MenuItemRow : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    // shortcut: the key shortcut's text, empty when the row has none.
    MenuItemRow(QString icon, QString label, QString shortcut, std::function<void()> action,
                QWidget* parent = nullptr);

    const QString& icon() const { return icon_; }
    QString label() const { return text(); }
    const QString& shortcut() const { return shortcut_; }
    const std::function<void()>& action() const { return action_; }
    bool isHovered() const { return isHovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void setHovered(bool hovered);

    QString icon_;
    QString shortcut_;
    std::function<void()> action_;
    bool isHovered_ = false;
};

}  // namespace mb
