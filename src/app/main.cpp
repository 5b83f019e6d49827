#include "app/AppTerminationGate.h"
#include "app/MurmurbridgeApp.h"
#include "platform/log/Logger.h"
#include "platform/signals/UnixSignalWatcher.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmurbridge"));
    QApplication::setApplicationVersion(QStringLiteral(MB_APP_VERSION));
    QApplication::setDesktopFileName(mb::appBundleIdentifier());
    // A tray program keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    mb::Logger::general().info("▶ Murmurbridge starting (pid {})", qint64(QCoreApplication::applicationPid()));

    // Installed first so a termination request during start-up waits in the pipe for the
    // event loop and then goes through the same quit as the menu's.
    mb::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP});

    mb::MurmurbridgeApp app;
    if (!app.startedUp()) return 1;

    QObject::connect(&signalWatcher, &mb::UnixSignalWatcher::received, &app, [&app](int sig) {
        mb::Logger::general().info("■ Signal {} received, quitting", sig);
        app.delegate().requestQuit();
    });
    return QApplication::exec();
}
