#include "platform/mailsupport/FakeMailHandler.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace mb::test {

namespace {

// The variables through which xdg-open picks a desktop and a handler.
const char* const desktopVariables[] = {"XDG_DATA_HOME",      "XDG_CONFIG_HOME",         "XDG_DATA_DIRS",
                                        "XDG_CONFIG_DIRS",    "XDG_CURRENT_DESKTOP",     "DESKTOP_SESSION",
                                        "KDE_FULL_SESSION",   "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                                        "LXQT_SESSION_CONFIG", "BROWSER"};

}  // namespace

IsolatedDesktop::IsolatedDesktop(const QString& folder) : folder_(folder) {
    for (const char* name : desktopVariables) {
        saved_.append({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
        qunsetenv(name);
    }
    for (const char* sub : {"data/applications", "config", "system"}) QDir().mkpath(folder + u'/' + QLatin1String(sub));
    const QByteArray f = folder.toLocal8Bit();
    qputenv("XDG_DATA_HOME", f + "/data");
    qputenv("XDG_CONFIG_HOME", f + "/config");
    qputenv("XDG_DATA_DIRS", f + "/system");
    qputenv("XDG_CONFIG_DIRS", f + "/system");
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    // Without a handler xdg-open falls back to web browsers; this one does not exist.
    qputenv("BROWSER", f + "/no-browser");
}

IsolatedDesktop::~IsolatedDesktop() {
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

bool FakeMailHandler::install(const IsolatedDesktop& desktop, Behaviour behaviour, FakeMailHandler& handler) {
    handler.folder_ = desktop.folder();
    const QString script = handler.folder_ + QStringLiteral("/mail-handler.sh");
    QByteArray body = "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.link.part\" && mv \"$0.link.part\" \"$0.link\"\n";
    if (behaviour == Behaviour::refuses) body += "exit 1\n";
    // Held until released, and no longer than its folder and the test process that put it there:
    // a case that gives up on a slow launcher removes the folder, release file and all, while
    // the handler is starting, and a test process that dies writes no release at all.
    if (behaviour == Behaviour::holds)
        body += "while [ ! -e \"$0.release\" ] && [ -e \"$0\" ] && kill -0 " +
                QByteArray::number(QCoreApplication::applicationPid()) + " 2>/dev/null; do sleep 0.05; done\n";
    if (!writeFile(script, body)) return false;
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" + script.toLocal8Bit() +
                             " %u\nMimeType=x-scheme-handler/mailto;\n";
    if (!writeFile(handler.folder_ + QStringLiteral("/data/applications/mbtest-mail.desktop"), entry)) return false;
    const int status = QProcess::execute(QStringLiteral("xdg-mime"),
                                         {QStringLiteral("default"), QStringLiteral("mbtest-mail.desktop"),
                                          QStringLiteral("x-scheme-handler/mailto")});
    return status == 0;
}

FakeMailHandler::~FakeMailHandler() { release(); }

std::optional<QString> FakeMailHandler::receivedLink() const {
    QFile file(folder_ + QStringLiteral("/mail-handler.sh.link"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

void FakeMailHandler::release() {
    if (!folder_.isEmpty()) writeFile(folder_ + QStringLiteral("/mail-handler.sh.release"), {});
}

bool hasXdgUtils() {
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty();
}

}  // namespace mb::test
