#pragma once

#include "ui/FilledButton.h"

namespace mb {

// A secondary action: primary text on the raised neutral fill. Main thread only.
class SecondaryButton : public FilledButton {
    Q_OBJECT
public:
    SecondaryButton(QString label, std::function<void()> action, QWidget* parent = nullptr);
};

}  // namespace mb
