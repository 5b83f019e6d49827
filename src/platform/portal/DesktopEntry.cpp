#include "platform/portal/DesktopEntry.h"

#include "platform/log/Logger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace mb::DesktopEntry {

namespace {

// Characters that make an Exec argument need quotes, and those escaped inside them.
const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
const QString escapedInQuotes = QStringLiteral("\"`$\\");

QString currentExec(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    bool inEntry = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec="))) return line.mid(5).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    return {};
}

}  // namespace

QString path(const QString& appId, const QString& applicationsFolder) {
    const QString folder = applicationsFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                     QStringLiteral("/applications")
                               : applicationsFolder;
    return folder + QLatin1Char('/') + appId + QStringLiteral(".desktop");
}

QString quotedExecArgument(const QString& argument) {
    bool needs = argument.isEmpty();
    for (QChar c : argument) needs = needs || reserved.contains(c);
    if (!needs) return argument;
    QString out = QStringLiteral("\"");
    for (QChar c : argument) {
        if (escapedInQuotes.contains(c)) out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

QString execProgram(const QString& execValue) {
    const QString v = execValue.trimmed();
    if (v.isEmpty()) return {};
    if (!v.startsWith(QLatin1Char('"'))) return v.section(QLatin1Char(' '), 0, 0);
    QString out;
    for (qsizetype i = 1; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c == QLatin1Char('\\') && i + 1 < v.size()) {
            out += v.at(++i);
            continue;
        }
        if (c == QLatin1Char('"')) return out;
        out += c;
    }
    return {};  // an unterminated quote names nothing
}

Result ensureInstalled(const QString& appId, const QString& executable, const QString& applicationsFolder) {
    const QString file = path(appId, applicationsFolder);
    if (QFile::exists(file) && execProgram(currentExec(file)) == executable) return Result::present;
    QDir().mkpath(file.section(QLatin1Char('/'), 0, -2));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        Logger::general().error("Desktop file {} could not be written", priv(file));
        return Result::failed;
    }
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Murmurbridge\n"
                             "Comment=Speech to text on this computer\n"
                             "Exec=%1\n"
                             "Terminal=false\n"
                             "Categories=Utility;Audio;\n")
                             // Backslashes are escaped once more at the file's string level.
                             .arg(quotedExecArgument(executable).replace(QLatin1Char('\\'), QStringLiteral("\\\\")));
    out.write(text.toUtf8());
    if (!out.commit()) {
        Logger::general().error("Desktop file {} could not be written", priv(file));
        return Result::failed;
    }
    Logger::general().info("Desktop file {} written for the desktop portals", priv(file));
    return Result::written;
}

}  // namespace mb::DesktopEntry
