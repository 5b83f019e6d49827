/*
 * Turns launch at login on and off by writing or removing a desktop entry in the user's autostart
 * folder, and finds out whether it is on by reading the entry back. The state is not cached: the
 * object holds just the folders and the executable path, and isEnabled looks at the disk on every
 * call. execValue escapes the program's path for the file and execProgram takes it apart again, so
 * a change to one needs the matching change in the other. An entry counts as enabled only when the
 * program it names is the running executable.
 */
#include "platform/autostart/XdgAutostartEntry.h"

#include "platform/files/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <map>

namespace mb {

namespace {

// The keys of the [Desktop Entry] group; none when the file cannot be read.
std::optional<std::map<QString, QString>> readEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::map<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // The whole header must match, so the keys of a group such as [Desktop Action new] are
        // skipped even when it has an Exec of its own.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // The first equals sign splits the line, so "Exec=env A=b" gives the key Exec and the
        // value "env A=b". A line with no sign, or with nothing before it, is skipped below.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        // The first occurrence of a key counts, as the desktops read it.
        keys.try_emplace(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

// Undoes the escapes every string value may carry (\s \n \t \r \\).
QString unescapeString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A lone backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // An unknown pair keeps its backslash, so a quoting escape written as \" still reaches
        // execProgram whole.
        default: out += c; out += n; break;
        }
    }
    return out;
}

// A bare name is looked up in PATH as a launcher would do it. The result is empty when nothing is
// found, which sameFile takes as no match.
QString absoluteProgram(const QString& program) {
    if (QDir::isAbsolutePath(program)) return program;
    return QStandardPaths::findExecutable(program);
}

// Links are resolved when both files exist, so a link to the executable matches it. If either is
// missing, the cleaned paths are compared as text: /opt/a/../b equals /opt/b.
bool sameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty()) return ca == cb;
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

}  // namespace

// The entry is built on the first call and asks QCoreApplication for the program's path, so the
// application object must exist by then.
LoginItemService& LoginItemService::mainApp() {
    static XdgAutostartEntry entry;
    return entry;
}

XdgAutostartEntry::XdgAutostartEntry()
    : XdgAutostartEntry(environmentConfigHome(), environmentConfigDirs(), QCoreApplication::applicationFilePath()) {}

XdgAutostartEntry::XdgAutostartEntry(QString configHome, QStringList configDirs, QString executable)
    : configHome_(std::move(configHome)), configDirs_(std::move(configDirs)), executable_(std::move(executable)) {}

QString XdgAutostartEntry::environmentConfigHome() {
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid by the base-directory rules and is ignored.
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) return home;
    return QDir::homePath() + QStringLiteral("/.config");
}

QStringList XdgAutostartEntry::environmentConfigDirs() {
    QStringList dirs;
    for (const QString& d : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) dirs << d;
    // The default also applies when the variable is set but holds only relative folders. The order
    // of the list is kept, because systemEntryPath takes the first match.
    if (dirs.isEmpty()) dirs << QStringLiteral("/etc/xdg");
    return dirs;
}

QString XdgAutostartEntry::userEntryPath() const {
    return configHome_ + QStringLiteral("/autostart/") + QLatin1String(fileName);
}

std::optional<QString> XdgAutostartEntry::systemEntryPath() const {
    for (const QString& dir : configDirs_) {
        const QString path = dir + QStringLiteral("/autostart/") + QLatin1String(fileName);
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

// Two layers are applied, quoting first and string escapes second. For /opt/a$b the quoting gives
// "/opt/a\$b" and the file then holds "/opt/a\\$b".
QString XdgAutostartEntry::execValue(const QString& executable) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The string escapes apply on top of the quoting; a percent sign would be a field code.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\')) value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t')) value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r')) value += QStringLiteral("\\r");
        else if (c == QLatin1Char('%')) value += QStringLiteral("%%");
        else value += c;
    }
    return value;
}

// The layers come off in the reverse order of execValue: string escapes, then quotes, then doubled
// percent signs. The value "/opt/a\\$b" --quiet gives /opt/a$b, and the arguments after the
// program are ignored.
std::optional<QString> XdgAutostartEntry::execProgram(const QString& exec) {
    const QString value = unescapeString(exec);
    qsizetype i = 0;
    while (i < value.size() && value[i].isSpace()) ++i;
    if (i == value.size()) return std::nullopt;
    QString program;
    if (value[i] == QLatin1Char('"')) {
        for (++i;; ++i) {
            if (i == value.size()) return std::nullopt;  // no closing quote
            const QChar c = value[i];
            if (c == QLatin1Char('"')) break;
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the program's name.
            if (c == QLatin1Char('\\') && i + 1 < value.size()) program += value[++i];
            else program += c;
        }
    } else {
        while (i < value.size() && !value[i].isSpace()) program += value[i++];
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (program.isEmpty()) return std::nullopt;
    return program;
}

std::optional<QString> XdgAutostartEntry::write(const QByteArray& content) const {
    if (auto problem = Files::createDirectories(configHome_ + QStringLiteral("/autostart"))) return problem;
    return Files::writePrivateFile(userEntryPath(), content);
}

std::optional<QString> XdgAutostartEntry::registerApp() {
    // This stops before the disk is touched, so an entry already there stays as it was.
    if (executable_.isEmpty() || !QDir::isAbsolutePath(executable_))
        return QStringLiteral("the program's own path is unknown");
    const QByteArray content = "[Desktop Entry]\nType=Application\nName=Murmurbridge\nExec=" +
                               execValue(executable_).toUtf8() + "\n";
    return write(content);
}

std::optional<QString> XdgAutostartEntry::unregisterApp() {
    // With a system entry present, removing our file would only uncover it and the program would
    // still start, so a hidden entry has to stand in front of it.
    if (systemEntryPath()) return write("[Desktop Entry]\nType=Application\nName=Murmurbridge\nHidden=true\n");
    QFile file(userEntryPath());
    // A file that is already gone counts as success, so switching off twice gives no error.
    if (!file.exists() || file.remove()) return std::nullopt;
    return file.errorString();
}

bool XdgAutostartEntry::isEnabled() const {
    // Ours shadows the system's, whatever it holds.
    std::optional<QString> path;
    if (QFileInfo::exists(userEntryPath())) path = userEntryPath();
    else path = systemEntryPath();
    if (!path) return false;
    const auto keys = readEntry(*path);
    // An entry of ours that cannot be read means off; the system's entry is not tried in its
    // place.
    if (!keys) return false;
    // A missing key reads as an empty string: Hidden then does not switch the entry off, while a
    // missing Exec gives no program and so means off.
    const auto value = [&](const char* key) {
        const auto it = keys->find(QLatin1String(key));
        return it == keys->end() ? QString() : it->second;
    };
    if (value("Hidden") == QLatin1String("true")) return false;
    if (value("X-GNOME-Autostart-enabled") == QLatin1String("false")) return false;
    const auto program = execProgram(value("Exec"));
    // An entry left by a copy in another folder reads as off, until registerApp writes the current
    // path.
    return program && sameFile(absoluteProgram(*program), executable_);
}

}  // namespace mb
