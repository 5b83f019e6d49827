#include "platform/paths/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace mb::Paths {

namespace {
QString xdgOr(const char* var, const QString& fallbackUnderHome) {
    const QByteArray v = qgetenv(var);
    // XDG says relative values are invalid and must be ignored.
    if (!v.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(v)))
        return QDir::cleanPath(QString::fromLocal8Bit(v));
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackUnderHome);
}
}  // namespace

QString applicationSupportRoot() { return xdgOr("XDG_DATA_HOME", QStringLiteral(".local/share")); }

QString programSupportDirectory() { return applicationSupportRoot() + QStringLiteral("/Murmurbridge"); }

QString configDirectory() {
    return xdgOr("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Murmurbridge");
}

QString logsDirectory() {
    return xdgOr("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/Murmurbridge/Logs");
}

QString runtimeDirectory() {
    const QByteArray v = qgetenv("XDG_RUNTIME_DIR");
    if (!v.isEmpty()) return QString::fromLocal8Bit(v);
    return QDir::tempPath();
}

QString homeFoldersPrefix() { return QStringLiteral("/home/"); }

bool isSafeRelativePath(const QString& path, int maxParts) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (maxParts > 0 && parts.size() > maxParts) return false;
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

}  // namespace mb::Paths
