#pragma once

#include "PrivateDisplay.h"

#include "audio/AudioDeviceManager.h"
#include "menubar/MenuBarManager.h"
#include "menubar/MenuDropdownView.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QMenu>
#include <QRect>

#include <memory>
#include <optional>

namespace mb::test {

// The shared objects of the menu and the manager over the real tray icon, on the private
// display. Nothing is spoken aloud; the tray and the menu start when a test asks.
struct TrayWorld {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    AudioDeviceManager devices{std::make_shared<FakeAudioDeviceSystem>(), QString(), [](const QString&) {}};
    std::unique_ptr<Helper> trayer;
    std::unique_ptr<MenuBarManager> menu;

    explicit TrayWorld(MenuCommands commands = {});

    // trayer docked at the top right; false when it is missing or never took the tray.
    bool startTray();
    // The menu's icon shown, and (in a tray) taken in and no longer moving.
    bool startMenu();
    // The tray, the menu and then the popover as the controller presents it, laid out.
    bool openPopover();

    std::optional<QRect> iconPlace() const;
    MenuDropdownView* dropdown() const { return menu->dropdown(); }
    template <typename T>
    T* row(MenuRow r) const {
        return dropdown() ? qobject_cast<T*>(dropdown()->rowWidget(r)) : nullptr;
    }
};

// A press where the widget is on screen, as a user's, once the rows have settled.
bool press(const QWidget* w);

// Opens a menu button's menu with a press, then presses the item whose data (or title)
// matches; whether the item was pressed and the menu closed. The button runs its menu in
// an event loop of its own until the menu closes, so the item's press is sent from a timer
// inside that loop; a menu still open after some seconds is closed, so a missed item fails
// the test instead of blocking it.
bool chooseFromMenu(QWidget* button, QMenu* menu, const QString& match);

}  // namespace mb::test

#define MB_REQUIRE_TRAY(world)                                                            \
    do {                                                                                  \
        MB_REQUIRE_PRIVATE_DISPLAY();                                                     \
        if (!(world).startTray()) GTEST_SKIP() << "needs trayer (scripts/install-deps)"; \
    } while (0)
