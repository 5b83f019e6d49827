#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

class QMenu;

namespace mb {

// The format editor's language menu: a flat button showing the current language's flag
// and name with a small chevron, which drops down a menu of languages with a check mark
// on the current one. The editor fills the menu. Main thread only.
class FormatLanguageButton : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    explicit FormatLanguageButton(QWidget* parent = nullptr);

    // The flag is left out when there is none.
    void setLabel(const std::optional<QString>& flag, const QString& text, const QString& accessibleName);
    const std::optional<QString>& flag() const { return flag_; }
    QMenu* menu() const { return menu_; }

    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

private:
    void paintEvent(QPaintEvent*) override;
    QFont labelFont() const;

    std::optional<QString> flag_;
    QString name_;
    QMenu* menu_;
};

}  // namespace mb
