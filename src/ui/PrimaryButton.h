#pragma once

#include "ui/FilledButton.h"

namespace mb {

// The main action of a view: white semibold text on the accent fill. Main thread only.
class PrimaryButton : public FilledButton {
    Q_OBJECT
public:
    PrimaryButton(QString label, std::function<void()> action, QWidget* parent = nullptr);
};

}  // namespace mb
