#pragma once

#include "platform/stores/StoreLoadOutcome.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace mb {

// The backup name of a store file set aside at the given time: "<name>.corrupt-<UTC stamp>",
// the stamp in the 16-character basic form (20260114T102233Z), so text order is time order.
QString storeBackupPath(const QString& storeFile, const QDateTime& loadTime);

// Sets an unreadable store file aside before any save can overwrite it: moved, or copied
// when the move fails; then only the three newest backups of that store are kept.
// Answers quarantined, or savesBlocked when neither move nor copy worked (an existing
// backup of the same name is never overwritten). Main thread.
StoreLoadOutcome quarantineUnreadableStore(const QString& storeFile, const QDateTime& loadTime);

// The backups of one store, newest first; empty when none or the folder cannot be listed.
QStringList storeBackupFiles(const QString& storeFile);

// Deletes each backup in turn; a failure is logged and the rest are still tried.
void deleteStoreBackups(const QStringList& backups);

}  // namespace mb
