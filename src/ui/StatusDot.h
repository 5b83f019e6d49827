#pragma once

#include "core/AppStatus.h"
#include "ui/AccessibleView.h"
#include "ui/ThemeTokens.h"

#include <QWidget>

namespace mb {

// An 8 × 8 dot in the colour of the application status. Decoration only: hidden from
// assistive technology, which reads the status text beside it. Main thread only.
class StatusDot : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static const ThemeColor& color(const AppStatus& status);

    explicit StatusDot(AppStatus status, QWidget* parent = nullptr);

    const AppStatus& status() const { return status_; }
    void setStatus(AppStatus status);

    QSize sizeHint() const override { return {8, 8}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppStatus status_;
};

}  // namespace mb
