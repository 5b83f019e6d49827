#include "platform/stores/ApplicationSupportDirectory.h"

#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <QDir>

namespace mb {

QString applicationSupportDirectory() {
    const QString folder = Paths::programSupportDirectory();
    ensureDirectory(folder);
    return folder;
}

}  // namespace mb
