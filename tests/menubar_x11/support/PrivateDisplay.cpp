/*
 * Gives the tests an X server of their own and the means to act on it. A static initialiser starts
 * Xvfb and points DISPLAY and the Qt platform at it, which has to happen before the application
 * object connects. The display name found there is shared by the probes, the child programs and
 * the xdotool calls, so they all meet on the same screen. Input goes in through xdotool, results
 * come back as screen grabs and window geometry, and the waits keep the Qt event loop running so
 * that the test's own windows can paint and react meanwhile.
 */
#include "PrivateDisplay.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mb::test {

namespace {

// Both variables must stay above the initialiser that fills them: within one source file, dynamic
// initialisation runs in order of definition.
pid_t xvfbPid = 0;
QString displayName;

void stopXvfb() {
    if (xvfbPid > 0) {
        ::kill(xvfbPid, SIGTERM);
        ::waitpid(xvfbPid, nullptr, 0);
        // waitpid has reaped the child by now, so its number may be reused. Clearing it turns a
        // second call into a no-op.
        xvfbPid = 0;
    }
}

bool displayAnswers() {
    // xcb_connect reports failure through the connection's error state, and even a failed
    // connection has to be disconnected to release it.
    xcb_connection_t* c = xcb_connect(displayName.toLocal8Bit().constData(), nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return ok;
}

// Before main: Xvfb chooses a free display number itself and writes it to the pipe.
const bool started = [] {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // Read before the fork, because getpid() in the child would return the child's own number.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        endWithParent(parent);
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // Xvfb takes the descriptor as decimal text. The pipe was made without close-on-exec, so
        // the same number is still open after execlp.
        const std::string fd = std::to_string(fds[1]);
        // No reset when the last client leaves: the probe below is such a client, and a
        // reset still under way refuses the application's own connection.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Recorded and registered before anything else can fail, so the early returns below still
    // leave Xvfb to be stopped at exit. The child never gets this handler, as it forked earlier.
    xvfbPid = pid;
    std::atexit(stopXvfb);
    // The parent's write end is closed by now, so if Xvfb dies without writing, the pipe reaches
    // its end and the read need not wait for a line that cannot come.
    const QByteArray number = test::readFirstLine(fds[0], 31);
    if (number.isEmpty()) return false;
    displayName = QStringLiteral(":") + QString::fromLatin1(number);
    // Set only once a display number is known; "99" becomes ":99". Without a number the
    // environment stays as it was.
    qputenv("DISPLAY", displayName.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return displayAnswers();
}();

}  // namespace

// A running Xvfb is not sufficient: the application may have been created on another platform
// plugin, and then its windows would not be on this display.
bool PrivateDisplay::ready() { return started && QGuiApplication::platformName() == QLatin1String("xcb"); }
QString PrivateDisplay::name() { return displayName; }

Helper::Helper(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    QProcessEnvironment e = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    // Inserted last, so it replaces a DISPLAY that came with the caller's or the system's
    // environment.
    e.insert(QStringLiteral("DISPLAY"), displayName);
    process_.setProcessEnvironment(e);
    // Standard output and standard error arrive as one stream, so a caller searching the log need
    // not know which one a line was written to.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    process_.waitForStarted(5000);
}

Helper::~Helper() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // Asks politely first and forces the end after 5 seconds, so a hanging program holds up the
    // test by about 7 seconds at most.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

bool trayHostRuns() {
    xcb_connection_t* c = xcb_connect(displayName.toLocal8Bit().constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    // By the system tray protocol, a tray host owns this selection for screen 0. An owner
    // therefore means that icons can dock, which a running process alone would not show.
    const char* name = "_NET_SYSTEM_TRAY_S0";
    // The 0 lets the server create the atom if no one has used the name yet; its selection then
    // simply has no owner. Replies are allocated by xcb and freed by the caller.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    bool owned = false;
    if (atom) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_NONE;
        free(owner);
        free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

std::unique_ptr<Helper> startTrayer() {
    if (!hasProgram(QStringLiteral("trayer"))) return nullptr;
    auto trayer = std::make_unique<Helper>(
        QStringLiteral("trayer"),
        QStringList{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType",
                    "true", "--transparent", "false", "--tint", "0xffffff", "--expand", "true"});
    // On a timeout the unique_ptr goes out of scope and its destructor stops the trayer, so null
    // never leaves one running.
    if (!waitFor(trayHostRuns, 5000)) return nullptr;
    return trayer;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition comes before the deadline, so one that already holds succeeds even with a
    // timeout of 0, and one that comes true during the last sleep still counts.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Uses up the whole time, for effects with no condition to poll, such as another process
// repainting or something that must not happen.
void settleFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

QImage grabScreen(const QRect& rect) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 is the whole screen, so the picture includes windows of other processes, such as
    // the tray. RGB32 matches the format of the drawn images it is compared with.
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

double differingShare(const QImage& a, const QImage& b, int tolerance) {
    // Different sizes count as wholly different, and ruling out a null image also keeps the
    // division below away from zero.
    if (a.size() != b.size() || a.isNull()) return 1.0;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            // One channel beyond the tolerance is enough, and the limit itself still passes: with
            // 60, a difference of 60 is equal and 61 is not.
            if (std::abs(p.red() - q.red()) > tolerance || std::abs(p.green() - q.green()) > tolerance ||
                std::abs(p.blue() - q.blue()) > tolerance)
                ++differing;
        }
    return double(differing) / (a.width() * a.height());
}

bool hasProgram(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

bool xdotool(const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    // Waits with the event loop running rather than blocking, so that this process's windows can
    // handle the input while xdotool is still at work.
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool clickAt(QPoint p) {
    // Takes screen coordinates. Success means that xdotool finished, not that a window has
    // reacted, so callers wait for the effect.
    return xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

QList<QRect> programWindows(const QString& namePattern) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), PrivateDisplay::name());
    p.setProcessEnvironment(env);
    QStringList args{"search", "--onlyvisible"};
    // xdotool reads the name as a regular expression, hence anchors as in "^Murmurbridge$".
    // Without a pattern the search goes by window class, which also finds windows whose title is
    // unknown.
    if (namePattern.isEmpty())
        args << "--class" << "murmurbridge";
    else
        args << "--name" << namePattern;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    QList<QRect> places;
    for (const QByteArray& id : p.readAll().split('\n')) {
        // The output ends in a newline, so the split leaves an empty last piece.
        if (id.trimmed().isEmpty()) continue;
        QProcess g;
        g.setProcessEnvironment(env);
        g.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
        g.waitForFinished(5000);
        // A window that vanished since the search prints no geometry and is listed as an empty
        // rectangle at 0,0; callers choose by size.
        int x = 0, y = 0, w = 0, h = 0;
        for (const QByteArray& line : g.readAll().split('\n')) {
            const QList<QByteArray> kv = line.split('=');
            if (kv.size() != 2) continue;
            const int v = kv[1].toInt();
            if (kv[0] == "X") x = v;
            if (kv[0] == "Y") y = v;
            if (kv[0] == "WIDTH") w = v;
            if (kv[0] == "HEIGHT") h = v;
        }
        places << QRect(x, y, w, h);
    }
    return places;
}

QRect programTrayIcon(int timeoutMs) {
    QRect icon;
    waitFor(
        [&] {
            for (const QRect& r : programWindows())
                if (r.width() <= 48 && r.height() <= 48 && r.width() >= 12) icon = r;
            return icon.isValid();
        },
        timeoutMs);
    return icon;
}

QProcessEnvironment programEnvironment(const QString& home) {
    const QDir dir(home);
    QDir().mkpath(dir.filePath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MB_TEST_HOME"));  // the program under test is not a test host
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", dir.filePath(".config"));
    env.insert("XDG_DATA_HOME", dir.filePath(".local/share"));
    env.insert("XDG_STATE_HOME", dir.filePath(".local/state"));
    env.insert("XDG_CACHE_HOME", dir.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HF_ENDPOINT", "http://127.0.0.1:9");  // a port nothing listens on
    env.insert("MURMURBRIDGE_UPDATE_FEED", "http://127.0.0.1:9/updates.json");
    return env;
}

bool writeProgramSettings(const QString& home, const QJsonObject& settings) {
    const QString config = QDir(home).filePath(QStringLiteral(".config/Murmurbridge"));
    QFile file(config + QStringLiteral("/settings.json"));
    return QDir().mkpath(config) && file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(settings).toJson()) > 0;
}

}  // namespace mb::test
