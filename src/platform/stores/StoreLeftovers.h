#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace mb {

// Deletes the temporary files that saves of this store left beside it when the process was
// killed before their rename: "<name>.XXXXXX" files last changed before processStart (a save
// of the running process is never touched). Each removal, and each failure, is logged.
// Answers the paths removed. Main thread, before the store first saves.
QStringList removeInterruptedSaves(const QString& storeFile, const QDateTime& processStart);

}  // namespace mb
