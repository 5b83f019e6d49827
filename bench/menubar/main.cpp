// Measures the time from a left click on the tray icon (sent with XTest at the icon's place)
// to the popover mapped and exposed on the display, with every menu row that exists built.
// Prints the median over repeated runs; each run closes the popover again with a second click.
//
//   bench_menubar [runs]   (needs DISPLAY with a tray, e.g. Xvfb :95 & trayer; starts trayer
//                           itself when none runs and it is installed)
#include "support/BenchEventLoop.h"
#include "support/BenchFigures.h"
#include "audio/AudioDeviceManager.h"
#include "menubar/MenuBarManager.h"
#include "menubar/PopoverWindow.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/tray/TrayIcon.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mb;
using bench::waitUntil;

namespace {

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A left click at a root position, through XTest.
void click(xcb_connection_t* c, xcb_window_t root, QPoint at) {
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QProcess trayer;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                "--height", "24", "--SetDockType", "true"});
        if (!trayer.waitForStarted(3000) || !waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
            std::fprintf(stderr, "no tray on this display and trayer could not start one\n");
            return 1;
        }
    }
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    status.announce = [](const QString&, int) {};
    status.setStatus(AppStatus::ready());
    AudioDeviceManager devices{std::make_shared<FakeAudioDeviceSystem>(), QString(), [](const QString&) {}};
    MenuBarManager menu(status, settings, &devices, MenuCommands{});
    menu.start();
    std::optional<QRect> icon;
    if (!waitUntil([&] { return (icon = menu.statusItem()->geometry()).has_value(); })) {
        std::fprintf(stderr, "the tray never took the icon in\n");
        return 1;
    }
    settle(500);
    icon = menu.statusItem()->geometry();
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        click(c, root, icon->center());
        const bool shown = waitUntil([&] {
            return menu.isPopoverShown() && menu.popover()->windowHandle() && menu.popover()->windowHandle()->isExposed();
        });
        const double elapsed = t.nsecsElapsed() / 1e6;
        if (!shown) {
            std::fprintf(stderr, "run %d: the popover did not show\n", i + 1);
            return 1;
        }
        ms.push_back(elapsed);
        settle(450);  // past the double-click interval
        click(c, root, icon->center());
        waitUntil([&] { return !menu.isPopoverShown(); });
        settle(450);
    }
    xcb_disconnect(c);
    bench::printMilliseconds("click → popover shown", ms);
    if (trayer.state() != QProcess::NotRunning) {
        trayer.terminate();
        trayer.waitForFinished(2000);
    }
    return 0;
}
