/*
 * Starts a private sway or weston without a screen for the tests, and provides the two waiting
 * helpers they share. start() makes a temporary runtime folder, launches the compositor in it with
 * a minimal environment and polls until its socket appears; it returns null when the compositor
 * cannot be had, which the fixtures turn into a skip. The returned object owns the process and the
 * folder, and its destructor stops the process. Clients connect through the socket path or run
 * with clientEnvironment().
 */
#include "platform/waylandsupport/HeadlessCompositor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace mb::test {

namespace {

constexpr const char* socketName = "wayland-mb-test";

}  // namespace

// The condition is tried first, so one that already holds returns without handling any event, and
// once more after the last round even if the time ran out during it. It is called every few
// milliseconds, so it should be cheap and bear repeating.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        // processEvents returns at once when nothing is queued, so the short sleep keeps the loop
        // from using a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Waits with waitFor and not waitForFinished, so this process still handles its events while the
// program reads a clipboard that this process may own.
std::optional<QByteArray> runServing(const QString& program, const QStringList& arguments,
                                     const QProcessEnvironment& environment, const QByteArray& input, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    if (!p.waitForStarted(timeoutMs)) return std::nullopt;
    if (!input.isEmpty()) p.write(input);
    // The program sees the end of its input, without which one that reads to the end, such as
    // wl-copy, would wait until the timeout.
    p.closeWriteChannel();
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    // Only a crash counts as failure here. The exit code is not looked at, so a program that
    // prints nothing and exits with 1 gives an empty array, not nullopt.
    if (p.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return p.readAllStandardOutput();
}

std::unique_ptr<HeadlessCompositor> HeadlessCompositor::start(Kind kind, QString* whyNot) {
    const QString program = kind == Kind::sway ? QStringLiteral("sway") : QStringLiteral("weston");
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *whyNot = QStringLiteral("needs %1 (scripts/install-deps)").arg(program);
        return nullptr;
    }
    std::unique_ptr<HeadlessCompositor> c(new HeadlessCompositor());
    if (!c->dir_.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return nullptr;
    }
    const QString dir = c->dir_.path();
    // Starts empty and not from the system's environment, so a DISPLAY or WAYLAND_DISPLAY of the
    // user's session does not reach the compositor.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    env.insert(QStringLiteral("HOME"), dir);
    QString runner = path;
    QStringList arguments;
    if (kind == Kind::sway) {
        QFile config(dir + QStringLiteral("/config"));
        if (!config.open(QIODevice::WriteOnly)) return nullptr;
        // No Xwayland, no bar: only a Wayland seat and one output.
        config.write("xwayland disable\noutput HEADLESS-1 resolution 1024x768\n");
        config.close();
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        arguments = {QStringLiteral("-c"), config.fileName()};
        // The command becomes "setpriv --reuid=N --regid=N --clear-groups -- /path/to/sway -c
        // config". setpriv replaces itself with sway, so process_ still controls the compositor.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (!nobody || setpriv.isEmpty()) {
                *whyNot = QStringLiteral("sway refuses root, and setpriv or the user nobody is missing");
                return nullptr;
            }
            // The temporary folder is open to its owner only, so without this sway as nobody could
            // neither read its config nor create its socket.
            if (chown(dir.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
                chown(config.fileName().toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                *whyNot = QStringLiteral("cannot hand the runtime folder to nobody");
                return nullptr;
            }
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                    QStringLiteral("--"), path} +
                        arguments;
            runner = setpriv;
        }
    } else {
        arguments = {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=%1").arg(QLatin1String(socketName)),
                     QStringLiteral("--idle-time=0")};
    }
    c->process_.setProcessEnvironment(env);
    c->process_.setProcessChannelMode(QProcess::MergedChannels);
    c->process_.start(runner, arguments);
    // Weston takes the socket name it is given; sway picks the first free "wayland-N".
    const auto socketUp = [&] {
        if (kind == Kind::weston) {
            const QString path = dir + QLatin1Char('/') + QLatin1String(socketName);
            if (QFile::exists(path)) c->socket_ = path;
        } else {
            // QDir lists sockets only under the System filter. The lock file beside the socket
            // shares its prefix and must not be taken for it.
            for (const QString& name : QDir(dir).entryList({QStringLiteral("wayland-*")}, QDir::System))
                if (!name.endsWith(QLatin1String(".lock"))) c->socket_ = dir + QLatin1Char('/') + name;
        }
        return !c->socket_.isEmpty();
    };
    // Also ends when the process has exited, so a failed start is reported at once and not after
    // 15 s. That makes `up` true for a dead compositor too, hence the second look at the state
    // below.
    const bool up = waitFor(
        [&] { return c->process_.state() != QProcess::Starting && (socketUp() || c->process_.state() == QProcess::NotRunning); },
        15000);
    if (!up || c->process_.state() != QProcess::Running) {
        *whyNot = QStringLiteral("%1 did not start: %2").arg(program, QString::fromLocal8Bit(c->log().right(800)));
        return nullptr;
    }
    // The socket exists before the compositor serves it; a moment for its first globals.
    QThread::msleep(200);
    return c;
}

HeadlessCompositor::~HeadlessCompositor() {
    // Runs before the members are destroyed, so the process has been told to stop, and killed if
    // it takes over 3 s, before its folder is removed.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(1000);
        }
    }
}

QProcessEnvironment HeadlessCompositor::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An absolute path, which Wayland clients use as it is, so XDG_RUNTIME_DIR can keep the
    // system's value.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Keeps programs from falling back to an X server of the user's session.
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

// Reading drains the buffer, so each call returns only the output since the last one; that is also
// why the const has to be cast away.
QByteArray HeadlessCompositor::log() const { return const_cast<QProcess&>(process_).readAll(); }

}  // namespace mb::test
