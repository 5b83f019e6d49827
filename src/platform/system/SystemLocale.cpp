#include "platform/system/SystemLocale.h"

#include <QLocale>

namespace mb::SystemLocale {

QStringList preferredLanguages() { return QLocale::system().uiLanguages(); }

std::optional<QString> regionCode() {
    const QLocale::Territory t = QLocale::system().territory();
    if (t == QLocale::AnyTerritory) return std::nullopt;
    const QString code = QLocale::territoryToCode(t);
    if (code.isEmpty()) return std::nullopt;
    return code;
}

}  // namespace mb::SystemLocale
