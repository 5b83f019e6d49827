#pragma once

#include "core/SettingsTabType.h"
#include "settings_window/SettingsSlots.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace mb {

class AppSettings;
class CustomDictionary;
class HotkeyRecorder;
class SettingsSidebar;

// What the settings window is given besides the settings store.
struct SettingsWindowInputs {
    // Shown alone in the History tab while the program has no recordings list.
    CustomDictionary* customDictionary = nullptr;
    // Re-arms the hot keys after a key or the toggle mode changed; empty without a
    // controller, and the tab's callback then does nothing.
    std::function<void()> talkHotkeyChanged;
    // The pages other parts of the program provide.
    SettingsSlots slots;
};

// The settings window: "Murmurbridge Settings — <tab>", fixed at 700 × 600, the sidebar
// of five tabs and the selected tab's page. The selection is the stored setting, so the
// window reopens on the last tab, also after a relaunch, and follows any write of it.
// Kept after its first opening. Main thread only.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(AppSettings& settings, SettingsWindowInputs inputs, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Shows, raises and activates the window, on the stored tab.
    void open();

    static QString windowTitleFor(SettingsTabType tab);
    SettingsTabType shownTab() const { return shownTab_; }
    SettingsSidebar* sidebar() const { return sidebar_; }
    // The selected tab's page.
    QWidget* detailContent() const { return detail_; }
    HotkeyRecorder& hotkeyRecorder() const { return *hotkeyRecorder_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showStoredTab();
    QWidget* makeDetail(SettingsTabType tab);

    AppSettings& settings_;
    SettingsWindowInputs inputs_;
    std::unique_ptr<HotkeyRecorder> hotkeyRecorder_;
    SettingsSidebar* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    SettingsTabType shownTab_ = SettingsTabType::general;
    bool closed_ = false;
};

}  // namespace mb
