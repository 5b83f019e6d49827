#pragma once

// What the General and History tests share: settings in a file of their own, the window
// with the General sections installed, and clicks that go through the X server.
#include "platform/defaults/UserDefaults.h"
#include "platform/xsupport/X11TestSupport.h"
#include "settings/AppSettings.h"
#include "settings_window/GeneralSections.h"
#include "settings_window/SettingsWindow.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

namespace mb::test {

// Settings over a settings.json of their own; stored() reads the file as a relaunch would.
struct SettingsFile {
    QTemporaryDir dir;
    std::unique_ptr<JsonUserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    QString path() const { return dir.filePath(QStringLiteral("settings.json")); }
    SettingsFile() { launch(); }
    void launch() {
        settings.reset();
        defaults = std::make_unique<JsonUserDefaults>(path());
        settings = std::make_unique<AppSettings>(*defaults);
    }
    JsonUserDefaults stored() const { return JsonUserDefaults(path()); }
};

// Opens the settings window on its General tab with the sections installed, active.
inline std::unique_ptr<SettingsWindow> openGeneral(AppSettings& settings, SettingsWindowInputs inputs = {},
                                                   GeneralSectionServices services = {}) {
    installGeneralSections(inputs.slots.general, services);
    settings.setLastSettingsTab(SettingsTabType::general);
    auto window = std::make_unique<SettingsWindow>(settings, std::move(inputs));
    window->move(40, 40);
    window->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
    settle(60);
    return window;
}

}  // namespace mb::test
