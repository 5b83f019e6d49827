#include "platform/waylandsupport/HeadlessDesktop.h"

#include "platform/waylandsupport/HeadlessCompositor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

namespace mb::test {

namespace {

const QString servicesFolder = QStringLiteral("/usr/share/dbus-1/services");
const QString portalsFolder = QStringLiteral("/usr/share/xdg-desktop-portal/portals");

// The program a bus service file starts, when the file and the program are there.
QString serviceProgram(const QString& name) {
    QSettings service(servicesFolder + QLatin1Char('/') + name + QStringLiteral(".service"), QSettings::IniFormat);
    const QString exec = service.value(QStringLiteral("D-BUS Service/Exec")).toString().section(QLatin1Char(' '), 0, 0);
    return !exec.isEmpty() && QFile::exists(exec) ? exec : QString();
}

int connectionCounter = 0;

// Whether a path below one of the multiarch library folders (/usr/lib/<triplet>/…) exists.
bool inLibraryFolder(const QString& path) {
    for (const QString& arch : QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs))
        if (QFile::exists(QStringLiteral("/usr/lib/") + arch + QLatin1Char('/') + path)) return true;
    return false;
}

}  // namespace

std::unique_ptr<HeadlessDesktop> HeadlessDesktop::start(Kind kind, QString* whyNot) {
    const QString compositor = QStandardPaths::findExecutable(kind == Kind::kde ? QStringLiteral("kwin_wayland")
                                                                                : QStringLiteral("gnome-shell"));
    const QString backend = kind == Kind::kde ? QStringLiteral("kde") : QStringLiteral("gnome");
    QStringList missing;
    if (compositor.isEmpty()) missing << (kind == Kind::kde ? QStringLiteral("kwin-wayland") : QStringLiteral("gnome-shell"));
    if (serviceProgram(QStringLiteral("org.freedesktop.portal.Desktop")).isEmpty())
        missing << QStringLiteral("xdg-desktop-portal");
    if (serviceProgram(QStringLiteral("org.freedesktop.impl.portal.desktop.") + backend).isEmpty() ||
        !QFile::exists(portalsFolder + QLatin1Char('/') + backend + QStringLiteral(".portal")))
        missing << QStringLiteral("xdg-desktop-portal-") + backend;
    // The KDE back end runs on Qt 5's Wayland platform and draws its dialogs with Plasma's QML.
    if (kind == Kind::kde && !inLibraryFolder(QStringLiteral("qt5/plugins/platforms/libqwayland-generic.so")))
        missing << QStringLiteral("qtwayland5");
    if (kind == Kind::kde && !inLibraryFolder(QStringLiteral("qt5/qml/org/kde/plasma/workspace/dialogs")))
        missing << QStringLiteral("plasma-workspace");
    if (kind == Kind::gnome && QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty())
        missing << QStringLiteral("xwayland");
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) missing << QStringLiteral("dbus");
    if (!missing.isEmpty()) {
        *whyNot = QStringLiteral("needs %1 (scripts/install-deps)").arg(missing.join(QStringLiteral(", ")));
        return nullptr;
    }
    std::unique_ptr<HeadlessDesktop> d(new HeadlessDesktop());
    d->kind_ = kind;
    const QString dir = d->dir_.path();
    for (const QString& sub : {QStringLiteral("runtime"), QStringLiteral("home/.config"), QStringLiteral("home/.local/share"),
                               QStringLiteral("home/.cache"), QStringLiteral("portals")})
        QDir(dir).mkpath(sub);
    QFile::setPermissions(dir + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Only this desktop's back end: xdg-desktop-portal 1.16 serves an interface that its own
    // desktop lacks from any other back end it finds installed.
    QFile::copy(portalsFolder + QLatin1Char('/') + backend + QStringLiteral(".portal"),
                dir + QStringLiteral("/portals/") + backend + QStringLiteral(".portal"));

    QProcessEnvironment& env = d->env_;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/home/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), kind == Kind::kde ? QStringLiteral("KDE") : QStringLiteral("GNOME"));
    env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), dir + QStringLiteral("/portals"));
    // The socket's name is fixed beforehand, so that the bus hands it to the portals it starts.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-mb"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    // GNOME Shell asks the system bus for logind and gives up without one; this one answers
    // for no service, which the shell takes as a machine without them.
    if (kind == Kind::gnome) {
        QString system;
        if (!d->startBus(d->systemBus_, dir + QStringLiteral("/system-bus"), &system, whyNot)) return nullptr;
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system);
    }
    if (!d->startBus(d->bus_, dir + QStringLiteral("/runtime/bus"), &d->busAddress_, whyNot)) return nullptr;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), d->busAddress_);
    if (!d->startCompositor(whyNot)) return nullptr;
    return d;
}

bool HeadlessDesktop::startBus(QProcess& bus, const QString& socket, QString* address, QString* whyNot) {
    bus.setProcessEnvironment(env_);
    bus.setProcessChannelMode(QProcess::SeparateChannels);
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--address=unix:path=") + socket,
                                              QStringLiteral("--print-address=1")});
    if (!waitFor([&] { return bus.canReadLine() || bus.state() == QProcess::NotRunning; }, 10000) || !bus.canReadLine()) {
        *whyNot = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(bus.readAllStandardError());
        return false;
    }
    *address = QString::fromLatin1(bus.readLine()).trimmed();
    return true;
}

bool HeadlessDesktop::startCompositor(QString* whyNot) {
    const QString dir = dir_.path();
    QProcessEnvironment env = env_;
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QString program;
    QStringList arguments;
    QString ready;  // the bus name that says the session is up
    if (kind_ == Kind::kde) {
        // The installed kwin_wayland carries file capabilities, and a container that cannot
        // grant them refuses to run it ("Operation not permitted"); a copy has none.
        program = dir + QStringLiteral("/kwin_wayland");
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), program)) {
            *whyNot = QStringLiteral("cannot copy kwin_wayland");
            return false;
        }
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The test's keys come through fake-input, which KWin grants without its checks.
        env.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("Q"));
        arguments = {QStringLiteral("--virtual"), QStringLiteral("--socket"), QStringLiteral("wayland-mb"),
                     QStringLiteral("--no-lockscreen"), QStringLiteral("--width"), QStringLiteral("1024"),
                     QStringLiteral("--height"), QStringLiteral("768")};
        ready = QStringLiteral("org.kde.kglobalaccel");
    } else {
        program = QStandardPaths::findExecutable(QStringLiteral("gnome-shell"));
        arguments = {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--wayland-display"),
                     QStringLiteral("wayland-mb"), QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768")};
        ready = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    }
    compositor_.setProcessEnvironment(env);
    compositor_.setProcessChannelMode(QProcess::MergedChannels);
    compositor_.start(program, arguments);
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, QStringLiteral("mb-desktop-%1").arg(++connectionCounter));
    const auto up = [&] {
        return QFile::exists(socketPath()) && bus.isConnected() && bus.interface() &&
               bus.interface()->isServiceRegistered(ready).value();
    };
    const bool started = waitFor([&] { return up() || compositor_.state() == QProcess::NotRunning; }, 30000) && up();
    QDBusConnection::disconnectFromBus(bus.name());
    if (!started) {
        *whyNot = QStringLiteral("%1 did not start: %2").arg(QFileInfo(program).fileName(),
                                                             QString::fromLocal8Bit(log().right(1500)));
        return false;
    }
    if (kind_ == Kind::gnome) {
        // Mutter starts its Xwayland with an authority file of its own in the runtime folder.
        const auto x11Up = [&] {
            log();
            const qsizetype at = log_.indexOf("Using public X11 display ");
            const QStringList auth = QDir(dir + QStringLiteral("/runtime"))
                                         .entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Hidden | QDir::Files);
            if (at < 0 || auth.isEmpty()) return false;
            const qsizetype from = at + qsizetype(qstrlen("Using public X11 display "));
            x11Display_ = QString::fromLatin1(log_.mid(from, log_.indexOf(',', from) - from)).trimmed();
            env_.insert(QStringLiteral("XAUTHORITY"), dir + QStringLiteral("/runtime/") + auth.first());
            return true;
        };
        if (!waitFor(x11Up, 15000)) {
            *whyNot = QStringLiteral("mutter started no Xwayland: ") + QString::fromLocal8Bit(log_.right(1500));
            return false;
        }
        env_.insert(QStringLiteral("DISPLAY"), x11Display_);
        if (!startGnomeShell(whyNot)) return false;
    }
    // A moment for the compositor's first globals.
    QThread::msleep(300);
    return true;
}

bool HeadlessDesktop::startGnomeShell(QString* whyNot) {
    // The shell's interface is there once its start (into the overview) is complete.
    if (!waitFor([&] { return log().contains("GNOME Shell started at") || compositor_.state() == QProcess::NotRunning; },
                 60000) ||
        compositor_.state() == QProcess::NotRunning) {
        *whyNot = QStringLiteral("gnome-shell did not start: ") + QString::fromLocal8Bit(log().right(1500));
        return false;
    }
    keyboardConnection_ = QStringLiteral("mb-desktop-%1").arg(++connectionCounter);
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, keyboardConnection_);
    // Out of the overview, as a user's first Escape does: a window opened later takes the focus.
    const QString shell = QStringLiteral("org.gnome.Shell");
    const auto overview = [&](const QList<QVariant>& arguments) {
        QDBusMessage m = QDBusMessage::createMethodCall(shell, QStringLiteral("/org/gnome/Shell"),
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        arguments.size() == 2 ? QStringLiteral("Get") : QStringLiteral("Set"));
        m.setArguments(arguments);
        return bus.call(m);
    };
    overview({shell, QStringLiteral("OverviewActive"), QVariant::fromValue(QDBusVariant(false))});
    const bool closed = waitFor(
        [&] {
            const QDBusMessage reply = overview({shell, QStringLiteral("OverviewActive")});
            return reply.type() == QDBusMessage::ReplyMessage &&
                   !reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
        },
        10000);
    if (!closed) {
        *whyNot = QStringLiteral("gnome-shell stayed in its overview");
        return false;
    }
    // A headless shell has no keyboard until a virtual one appears, and the first key of a
    // new one reaches no window. The test's keyboard comes first, with one key of its own,
    // and stays: the program's own keyboard is then a second one, as on a desktop.
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, QStringLiteral("CreateSession")));
    keyboardSession_ = created.arguments().value(0).value<QDBusObjectPath>().path();
    const QDBusMessage started = bus.call(QDBusMessage::createMethodCall(
        service, keyboardSession_, service + QStringLiteral(".Session"), QStringLiteral("Start")));
    if (keyboardSession_.isEmpty() || started.type() != QDBusMessage::ReplyMessage || !key(0xffe1, true) ||
        !key(0xffe1, false)) {
        *whyNot = QStringLiteral("no keyboard on gnome-shell: ") + created.errorMessage() + started.errorMessage();
        return false;
    }
    return true;
}

bool HeadlessDesktop::key(unsigned keysym, bool down) {
    if (keyboardSession_.isEmpty()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), keyboardSession_,
                                                    QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                                    QStringLiteral("NotifyKeyboardKeysym"));
    m.setArguments({keysym, down});
    return QDBusConnection(keyboardConnection_).call(m).type() == QDBusMessage::ReplyMessage;
}

HeadlessDesktop::~HeadlessDesktop() {
    if (!keyboardConnection_.isEmpty()) QDBusConnection::disconnectFromBus(keyboardConnection_);
    // The compositor first: the portal back ends are its clients and end with it or the bus.
    for (QProcess* p : {&compositor_, &bus_, &systemBus_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
    // The document portal's file system in the runtime folder goes a moment after the bus;
    // until then the folder cannot be removed.
    const QByteArray runtime = QFile::encodeName(dir_.path() + QStringLiteral("/runtime"));
    const QByteArray doc = runtime + "/doc";
    const auto unmounted = [&] {
        struct stat a {}, b {};
        return ::stat(doc.constData(), &b) != 0 || (::stat(runtime.constData(), &a) == 0 && a.st_dev == b.st_dev);
    };
    if (waitFor(unmounted, 5000)) return;
    // A document portal that outlives its bus keeps it: it is this session's, so it goes too.
    QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), QFile::decodeName(doc)});
    waitFor(unmounted, 5000);
}

QProcessEnvironment HeadlessDesktop::environment() const {
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketPath());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("GDK_BACKEND"));
    return env;
}

QProcessEnvironment HeadlessDesktop::clientEnvironment() const {
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

QByteArray HeadlessDesktop::log() {
    log_ += compositor_.readAll();
    log_ += bus_.readAllStandardOutput();
    log_ += bus_.readAllStandardError();
    log_ += systemBus_.readAllStandardOutput();
    log_ += systemBus_.readAllStandardError();
    return log_;
}

}  // namespace mb::test
