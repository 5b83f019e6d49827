#include "platform/desktop/DesktopLayer.h"

#include "platform/log/Logger.h"

#include <QHash>

namespace mb::DesktopLayers {

DesktopLayer current() {
    const QByteArray forced = qgetenv(forceVariable).trimmed().toLower();
    if (forced == "x11") return DesktopLayer::x11;
    if (forced == "wayland") return DesktopLayer::wayland;
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? DesktopLayer::x11 : DesktopLayer::wayland;
}

QString name(DesktopLayer layer) {
    return layer == DesktopLayer::wayland ? QStringLiteral("wayland") : QStringLiteral("x11");
}

void logChoice(const QString& service, const QString& backend) {
    static QHash<QString, QString> logged;
    if (logged.value(service) == backend) return;
    logged.insert(service, backend);
    const bool forced = !qEnvironmentVariableIsEmpty(forceVariable);
    Logger::general().info("Desktop layer for {}: {}{}", pub(service), pub(backend),
                           pub(forced ? QStringLiteral(" (forced by ") + QLatin1String(forceVariable) + QLatin1Char(')')
                                      : QString()));
}

}  // namespace mb::DesktopLayers
