#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace mb {

class PrimaryButton;
class SymbolView;
class ThemeLabel;

// One permission: a granted/not-granted symbol, the permission's symbol, title and status,
// its description and, when there is something to do, a button. Read as one element.
// Main thread only.
class PermissionCard : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    PermissionCard(QString icon, QString title, QString description, QWidget* parent = nullptr);

    // The parts that follow the permission's state.
    void setState(bool isGranted, const QString& statusText, const std::optional<QString>& actionLabel,
                  std::function<void()> action);
    void setDescription(const QString& description);

    bool isGranted() const { return isGranted_; }
    QString statusText() const;
    QString description() const;
    // The button, or nullptr while the card has none.
    PrimaryButton* actionButton() const;

    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    bool isGranted_ = false;
    std::function<void()> action_;
    SymbolView* statusIcon_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    ThemeLabel* status_;
    ThemeLabel* description_;
    PrimaryButton* button_;
};

}  // namespace mb
