#include "TrayWorld.h"

#include "menubar/CheckmarkMenu.h"
#include "platform/tray/TrayIcon.h"

#include <QPointer>
#include <QTimer>

namespace mb::test {

namespace {

// No session bus in a binary with the tray world: Qt's tray icon is then the XEmbed one, in
// the test's own tray, whatever runs on the bus of the desktop or the test runner. (A test that
// talks to a bus of its own, as the status-notifier one, must keep its address.)
const bool noSessionBus = [] {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

}  // namespace

TrayWorld::TrayWorld(MenuCommands commands) {
    (void)noSessionBus;
    status.announce = [](const QString&, int) {};
    menu = std::make_unique<MenuBarManager>(status, settings, &devices, std::move(commands));
}

bool TrayWorld::startTray() {
    if (!trayer) trayer = startTrayer();
    return trayer != nullptr;
}

std::optional<QRect> TrayWorld::iconPlace() const {
    return menu->statusItem() ? menu->statusItem()->geometry() : std::nullopt;
}

bool TrayWorld::startMenu() {
    menu->start();
    if (!trayer) return menu->statusItem() != nullptr;
    std::optional<QRect> last;
    int steady = 0;
    return waitFor(
        [&] {
            const auto now = iconPlace();
            steady = now && now == last ? steady + 1 : 0;
            last = now;
            if (steady < 10) settleFor(30);
            return steady >= 10;
        },
        8000);
}

bool TrayWorld::openPopover() {
    if (!startTray() || !startMenu()) return false;
    menu->presentMenuSurface();
    const bool shown = waitFor([&] { return menu->isPopoverShown() && dropdown() && dropdown()->isVisible(); });
    settleFor(400);
    return shown;
}

bool press(const QWidget* w) {
    if (!w) return false;
    settleFor(150);
    return clickAt(w->mapToGlobal(w->rect().center()));
}

bool chooseFromMenu(QWidget* button, QMenu* shown, const QString& match) {
    // A choice builds the rows anew, their menus too; and a menu may fill itself as it opens.
    QPointer<QMenu> menu(shown);
    const auto item = [&]() -> QAction* {
        for (QAction* a : menu->actions())
            if (a->data().toString() == match || CheckmarkMenu::title(a) == match) return a;
        return nullptr;
    };
    if (!item()) return false;
    bool clicked = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clicked || !menu || !menu->isVisible()) return;
        clicked = true;
        poll.stop();
        settleFor(150);
        QAction* a = item();
        const QRect place = a ? menu->actionGeometry(a) : QRect();
        if (menu->rect().contains(place)) clickAt(menu->mapToGlobal(place.center()));
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        if (menu && menu->isVisible()) {
            clicked = false;
            menu->close();
        }
    });
    poll.start();
    giveUp.start(8000);
    if (!press(button)) return false;
    return waitFor([&] { return clicked && (!menu || !menu->isVisible()); });
}

}  // namespace mb::test
