#pragma once

#include <QHash>
#include <QString>

namespace mb {

struct OutputFormat {
    // Retired format ids and the ids that replaced them; built once.
    static const QHash<QString, QString>& legacyIDRemap();
};

}  // namespace mb
