#include "core/SettingsTabType.h"

namespace mb {

const QList<SettingsTabType>& allSettingsTabTypes() {
    static const QList<SettingsTabType> all{SettingsTabType::general, SettingsTabType::history,
                                            SettingsTabType::formats, SettingsTabType::advanced,
                                            SettingsTabType::about};
    return all;
}

QString settingsTabTypeRawValue(SettingsTabType tab) {
    switch (tab) {
    case SettingsTabType::general: return QStringLiteral("General");
    case SettingsTabType::history: return QStringLiteral("History");
    case SettingsTabType::formats: return QStringLiteral("Formats");
    case SettingsTabType::advanced: return QStringLiteral("Advanced");
    case SettingsTabType::about: return QStringLiteral("About");
    }
    return QStringLiteral("General");
}

std::optional<SettingsTabType> settingsTabTypeFromRawValue(const QString& raw) {
    for (SettingsTabType tab : allSettingsTabTypes())
        if (settingsTabTypeRawValue(tab) == raw) return tab;
    return std::nullopt;
}

}  // namespace mb
