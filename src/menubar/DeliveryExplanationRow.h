#pragma once

#include "core/CaptureProfile.h"

#include <QWidget>

namespace mb {

class ThemeLabel;

// One muted line that says where a capture's result goes: into the focused field, or
// into a window when a session stops. Main thread only.
class DeliveryExplanationRow : public QWidget {
    Q_OBJECT
public:
    explicit DeliveryExplanationRow(CaptureProfile profile, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    QString text() const;

private:
    QString symbol_;
    ThemeLabel* text_ = nullptr;
};

}  // namespace mb
