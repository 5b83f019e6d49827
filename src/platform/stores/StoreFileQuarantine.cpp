#include "platform/stores/StoreFileQuarantine.h"

#include "platform/log/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>

namespace mb {

namespace {

constexpr int keptBackups = 3;

QString backupPrefix(const QString& storeFile) { return QFileInfo(storeFile).fileName() + QStringLiteral(".corrupt-"); }

}  // namespace

QString storeBackupPath(const QString& storeFile, const QDateTime& loadTime) {
    const QFileInfo info(storeFile);
    const QString stamp = loadTime.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    return info.dir().filePath(backupPrefix(storeFile) + stamp);
}

StoreLoadOutcome quarantineUnreadableStore(const QString& storeFile, const QDateTime& loadTime) {
    const QString backup = storeBackupPath(storeFile, loadTime);
    // QFile::rename and copy both refuse an existing destination, so no backup is overwritten.
    QFile file(storeFile);
    if (!file.rename(backup)) {
        Logger::settings().error("Could not move the unreadable store file aside, copying it: {}",
                                 pub(file.errorString()));
        QFile source(storeFile);
        if (!source.copy(backup)) {
            Logger::settings().error("Could not copy the unreadable store file either — saves blocked: {}",
                                     pub(source.errorString()));
            return StoreLoadOutcome::savesBlocked;
        }
    }
    QFile::setPermissions(backup, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QStringList backups = storeBackupFiles(storeFile);
    if (backups.size() > keptBackups) deleteStoreBackups(backups.mid(keptBackups));
    return StoreLoadOutcome::quarantined;
}

QStringList storeBackupFiles(const QString& storeFile) {
    const QFileInfo info(storeFile);
    const QDir folder = info.dir();
    if (!folder.exists() || !QFileInfo(folder.path()).isReadable()) return {};
    const QString prefix = backupPrefix(storeFile);
    QStringList names;
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(prefix)) names << name;
    // Plain code-unit order, greatest first: with fixed-form stamps that is newest first.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return QString::compare(a, b) > 0; });
    QStringList paths;
    for (const QString& name : names) paths << folder.filePath(name);
    return paths;
}

void deleteStoreBackups(const QStringList& backups) {
    for (const QString& path : backups) {
        QFile file(path);
        if (!file.remove())
            Logger::settings().error("Could not delete a store backup: {}", pub(file.errorString()));
    }
}

}  // namespace mb
