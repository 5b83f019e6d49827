#pragma once

#include "settings_window/SwitchRowSection.h"

#include <functional>

class QSpinBox;

namespace mb {

class AppSettings;

// "Toggle Mode": press once to start and once to stop instead of holding the Talk key.
// Each flip is stored and then the callback runs once, so the hot keys follow at once.
// Main thread only.
class ToggleModeSection : public SwitchRowSection {
    Q_OBJECT
public:
    ToggleModeSection(AppSettings& settings, std::function<void()> onHotkeyChanged, QWidget* parent = nullptr);
};

// "Max quick recording": after how many whole minutes (1 to 60) a quick dictation stops
// by itself. The stored seconds are shown as rounded minutes, clamped into the range; a
// step stores minutes × 60, and nothing else is ever written. Main thread only.
class MaxQuickRecordingSection : public QWidget {
    Q_OBJECT
public:
    explicit MaxQuickRecordingSection(AppSettings& settings, QWidget* parent = nullptr);

    // The stored seconds as the minutes the stepper shows.
    static int quickRecordingMinutes(double seconds);
    QSpinBox* stepper() const { return stepper_; }

private:
    void refresh();

    AppSettings& settings_;
    QSpinBox* stepper_ = nullptr;
};

}  // namespace mb
