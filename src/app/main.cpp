#include "app/AppTerminationGate.h"
#include "app/MurmurbridgeApp.h"
#include "platform/log/Logger.h"
#include "platform/signals/UnixSignalWatcher.h"
#include "platform/x11/X11Connection.h"
#include "runtimes/ggml/CpuPlan.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    // Everything the program writes (logs, dumps, crash reports, stores) is the user's alone.
    ::umask(077);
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
    // The will-terminate teardown has run and every store writes as it changes, so nothing is
    // left to save. Engine work still in flight (a model download or load) runs on threads of
    // its own; ending the process here keeps it from running into objects being destroyed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
