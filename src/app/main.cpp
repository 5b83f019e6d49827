#include "app/AppTerminationGate.h"
#include "app/MurmurbridgeApp.h"
#include "platform/instances/RunningInstances.h"
#include "platform/keys/CommandLineKeys.h"
#include "platform/log/Logger.h"
#include "platform/signals/UnixSignalWatcher.h"
#include "platform/x11/X11Connection.h"
#include "runtimes/ggml/CpuPlan.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Without a display Qt aborts with advice to reinstall; a tray program needs a desktop, so
// say that instead. A platform chosen on purpose (offscreen, minimal) needs no display.
bool hasDesktopDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11Only = platform.startsWith("xcb");
    if (!platform.isEmpty() && !x11Only && !platform.startsWith("wayland")) return true;
    if (!x11Only && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    // The shared connection: the one the program's X11 layers then use.
    return mb::X11Connection::shared() != nullptr;
}

// "murmurbridge --key talk|session down|up": hands one hot-key event to the running copy
// and ends, without starting up and without bringing anything to the front. Desktops
// without a shortcuts portal bind these commands in their own shortcut settings.
int sendCommandLineKey(int argc, char** argv) {
    const QString id = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString state = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (argc != 4 || !mb::CommandLineKeys::isKnownId(id) || (state != QLatin1String("down") && state != QLatin1String("up"))) {
        std::fputs("usage: murmurbridge --key talk|session down|up\n", stderr);
        return 2;
    }
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Murmurbridge"));
    if (!mb::RunningInstances::sendKey(id, state == QLatin1String("down"))) {
        std::fputs("Murmurbridge is not running\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Everything the program writes (logs, dumps, crash reports, stores) is the user's alone.
    ::umask(077);
    if (argc > 1 && std::strcmp(argv[1], "--key") == 0) return sendCommandLineKey(argc, argv);
    if (!hasDesktopDisplay()) {
        std::fputs("Murmurbridge needs a desktop session (no X11 or Wayland display found)\n", stderr);
        return 1;
    }
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmurbridge"));
    QApplication::setApplicationVersion(QStringLiteral(MB_APP_VERSION));
    QApplication::setDesktopFileName(mb::appBundleIdentifier());
    // A tray program keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    mb::Logger::general().info("▶ Murmurbridge starting (pid {})", qint64(QCoreApplication::applicationPid()));
    // The runtimes' own lines (the processor paths they take) belong in the model log.
    mb::ggml::setRuntimeLog([](std::string_view line) {
        mb::Logger::model().info("{}", mb::pub(QString::fromUtf8(line.data(), qsizetype(line.size()))));
    });

    // Installed first so a termination request during start-up waits in the pipe for the
    // event loop and then goes through the same quit as the menu's.
    mb::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP});

    mb::MurmurbridgeApp app;
    if (!app.startedUp()) return 1;

    QObject::connect(&signalWatcher, &mb::UnixSignalWatcher::received, &app, [&app](int sig) {
        mb::Logger::general().info("■ Signal {} received, quitting", sig);
        app.delegate().requestQuit();
    });
    const int code = QApplication::exec();
    // The will-terminate teardown has run and waited for the stores' last writes, so nothing
    // is left to save. Engine work still in flight (a model download or load) runs on threads of
    // its own; ending the process here keeps it from running into objects being destroyed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
