/*
 * Ties a switch row to the desktop's login item. A flip goes to the service first, and the state
 * the service then reports is what reaches the settings, from which the row reads its position.
 */
#include "settings_window/LaunchAtLoginSection.h"

#include "platform/autostart/LoginItemService.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"

namespace mb {

// The getter captures the parameter because the base is constructed before settings_ is
// initialised. The setter goes through the members, so it must not run until construction is
// finished.
LaunchAtLoginSection::LaunchAtLoginSection(AppSettings& settings, LoginItemService& loginItem, QWidget* parent)
    : SwitchRowSection(tr("Launch at Login"), tr("Automatically start Murmurbridge when you log in."),
                       [&settings] { return settings.launchAtLogin(); },
                       [this](bool on) { settings_.setLaunchAtLogin(setLaunchAtLogin(on)); }, parent),
      settings_(settings), loginItem_(loginItem) {
    setObjectName(QStringLiteral("launchAtLoginSection"));
    connect(&settings, &AppSettings::launchAtLoginChanged, this, &SwitchRowSection::refresh);
}

bool LaunchAtLoginSection::setLaunchAtLogin(bool wanted) {
    const auto failure = wanted ? loginItem_.registerApp() : loginItem_.unregisterApp();
    if (failure) Logger::settings().error("Launch at login error: {}", *failure);
    return loginItem_.isEnabled();
}

void LaunchAtLoginSection::syncWithSystem() { settings_.setLaunchAtLogin(loginItem_.isEnabled()); }

void LaunchAtLoginSection::showEvent(QShowEvent* e) {
    syncWithSystem();
    SwitchRowSection::showEvent(e);
}

}  // namespace mb
