/*
 * Describes the settings tabs through one ordered list and three switches: a fixed raw value, a
 * translated label and a symbol name. Reading a raw value searches the list for the tab that
 * writes the same text, so a new tab needs an entry in the list as well as a case in each switch.
 */
#include "core/SettingsTabType.h"

#include <QCoreApplication>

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
    // Reached only for a value outside the enum, which is treated as General here and in the label
    // and symbol functions.
    return QStringLiteral("General");
}

std::optional<SettingsTabType> settingsTabTypeFromRawValue(const QString& raw) {
    // Case counts: "History" finds its tab, "history" gives nothing.
    for (SettingsTabType tab : allSettingsTabTypes())
        if (settingsTabTypeRawValue(tab) == raw) return tab;
    return std::nullopt;
}

QString settingsTabTypeLabel(SettingsTabType tab) {
    switch (tab) {
    case SettingsTabType::general: return QCoreApplication::translate("SettingsTabType", "General");
    case SettingsTabType::history: return QCoreApplication::translate("SettingsTabType", "History");
    case SettingsTabType::formats: return QCoreApplication::translate("SettingsTabType", "Formats");
    // Differs from the raw value even in English, so a label cannot stand in for the raw value
    // when a tab is read back.
    case SettingsTabType::advanced: return QCoreApplication::translate("SettingsTabType", "Speech & Text");
    case SettingsTabType::about: return QCoreApplication::translate("SettingsTabType", "About");
    }
    return QCoreApplication::translate("SettingsTabType", "General");
}

QString settingsTabTypeSymbol(SettingsTabType tab) {
    switch (tab) {
    case SettingsTabType::general: return QStringLiteral("gearshape");
    case SettingsTabType::history: return QStringLiteral("clock.arrow.circlepath");
    case SettingsTabType::formats: return QStringLiteral("wand.and.stars");
    case SettingsTabType::advanced: return QStringLiteral("waveform");
    case SettingsTabType::about: return QStringLiteral("info.circle");
    }
    return QStringLiteral("gearshape");
}

}  // namespace mb
