#include "platform/system/DesktopSettingsLinks.h"

namespace mb::DesktopSettingsLinks {

QUrl microphone() { return QUrl(QStringLiteral("settings://sound/input")); }

QUrl accessibility() { return QUrl(QStringLiteral("settings://accessibility")); }

}  // namespace mb::DesktopSettingsLinks
