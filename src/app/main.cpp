#include "app/CrashReporter.h"
#include "app/TrayShell.h"
#include "platform/log/Logger.h"
#include "platform/signals/UnixSignalWatcher.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmurbridge"));
    QApplication::setDesktopFileName(mb::appBundleIdentifier());
    // A tray program keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    mb::CrashReporter::install();
    mb::Logger::general().info("▶ Murmurbridge starting (pid {})", qint64(QCoreApplication::applicationPid()));

    mb::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&signalWatcher, &mb::UnixSignalWatcher::received, &app, [](int sig) {
        mb::Logger::general().info("■ Signal {} received, quitting", sig);
        QCoreApplication::exit(0);
    });

    mb::TrayShell shell;
    QObject::connect(&shell, &mb::TrayShell::quitRequested, &app, [] {
        mb::Logger::general().info("■ Quit requested from the menu");
        QCoreApplication::exit(0);
    });
    shell.show();

    const int rc = QApplication::exec();
    mb::Logger::general().info("■ Murmurbridge stopped");
    return rc;
}
