#include "settings/ApplicationSupportDirectory.h"

#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <QDir>

namespace mb {

QString applicationSupportDirectory() {
    QString root = Paths::applicationSupportRoot();
    if (root.isEmpty()) root = QDir::tempPath();
    const QString folder = QDir(root).filePath(QStringLiteral("Murmurbridge"));
    ensureDirectory(folder);
    return folder;
}

}  // namespace mb
