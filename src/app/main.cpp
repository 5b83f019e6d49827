#include "app/AppTerminationGate.h"
#include "app/CrashReporter.h"
#include "app/SingleInstanceGuard.h"
#include "app/TrayShell.h"
#include "platform/instances/RunningInstances.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "platform/signals/UnixSignalWatcher.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmurbridge"));
    QApplication::setDesktopFileName(mb::appBundleIdentifier());
    // A tray program keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString supportDir = mb::Paths::applicationSupportRoot() + QStringLiteral("/Murmurbridge");
    const QString markerPath = supportDir + QStringLiteral("/quit-hold.pid");

    // 1. The delegate answers quit requests from the first moment on.
    mb::AppDelegate delegate(markerPath);
    // 2. Crash evidence before anything else can fail.
    mb::CrashReporter::install();
    mb::Logger::general().info("▶ Murmurbridge starting (pid {})", qint64(QCoreApplication::applicationPid()));
    // 4. One copy per user.
    mb::SingleInstanceGuard::run(mb::SingleInstanceGuard::systemEnvironment(markerPath, false));

    mb::TrayShell shell;
    mb::InstanceActivationServer activation;
    QObject::connect(&activation, &mb::InstanceActivationServer::activationRequested, &shell, [&shell] {
        mb::Logger::general().info("Another copy asked to bring this one to the front");
        shell.bringToFront();
    });
    activation.listen();

    // 7. The quit gate; nothing can be in flight yet, so its defaults hold every quit for nothing.
    mb::AppTerminationGate gate;
    gate.onHoldChanged = [markerPath](bool holding) {
        if (holding)
            mb::writeQuitHoldMarker(int32_t(QCoreApplication::applicationPid()), markerPath,
                                    QDateTime::currentDateTimeUtc());
    };
    gate.reply = [&delegate](bool terminate) { delegate.replyToTerminate(terminate); };
    mb::AppTerminationGate::shared() = &gate;

    mb::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&signalWatcher, &mb::UnixSignalWatcher::received, &app, [&delegate](int sig) {
        mb::Logger::general().info("■ Signal {} received, quitting", sig);
        delegate.requestQuit();
    });
    QObject::connect(&shell, &mb::TrayShell::quitRequested, &app, [&delegate] {
        mb::Logger::general().info("■ Quit requested from the menu");
        delegate.requestQuit();
    });
    shell.show();

    const int rc = QApplication::exec();
    mb::AppTerminationGate::shared() = nullptr;
    mb::Logger::general().info("■ Murmurbridge stopped");
    return rc;
}
