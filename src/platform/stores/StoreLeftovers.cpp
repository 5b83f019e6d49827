#include "platform/stores/StoreLeftovers.h"

#include "platform/files/Files.h"
#include "platform/log/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mb {

QStringList removeInterruptedSaves(const QString& storeFile, const QDateTime& processStart) {
    const QFileInfo store(storeFile);
    const QString storeName = store.fileName();
    const QDir folder = store.dir();
    QStringList removed;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.isSymLink() || !Files::isInterruptedWriteOf(storeName, entry.fileName())) continue;
        if (entry.lastModified() >= processStart) continue;
        QFile file(entry.filePath());
        if (file.remove()) {
            Logger::store().notice("Removed {}, left by an interrupted save of {}", pub(entry.fileName()), pub(storeName));
            removed << entry.filePath();
        } else {
            Logger::store().error("Could not remove {}, left by an interrupted save of {}: {}", pub(entry.fileName()),
                                  pub(storeName), pub(file.errorString()));
        }
    }
    return removed;
}

}  // namespace mb
