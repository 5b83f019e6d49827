#pragma once

#include "settings_window/SwitchRowSection.h"

namespace mb {

class AppSettings;
class LoginItemService;

// "Launch at Login": the desktop's login item is the truth. A flip asks the system for the
// state and stores what it then reports, so a refusal springs the switch back; each
// appearance stores the system's state again. Failures are only logged. Main thread only.
class LaunchAtLoginSection : public SwitchRowSection {
    Q_OBJECT
public:
    LaunchAtLoginSection(AppSettings& settings, LoginItemService& loginItem, QWidget* parent = nullptr);

    // Asks for the state; the state the system reports afterwards.
    bool setLaunchAtLogin(bool wanted);
    // Copies the system's state into the settings.
    void syncWithSystem();

protected:
    void showEvent(QShowEvent* e) override;

private:
    AppSettings& settings_;
    LoginItemService& loginItem_;
};

}  // namespace mb
