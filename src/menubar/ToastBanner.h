#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

namespace mb {

// One short warning line at the top of the menu, read as "Warning: " and the message.
// Main thread only.
class ToastBanner : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static constexpr int maxLines = 2;
    explicit ToastBanner(QString message, QWidget* parent = nullptr);
    const QString& message() const { return message_; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString message_;
};

}  // namespace mb
