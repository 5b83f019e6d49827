#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// The tabs of the settings window; General is the first.
enum class SettingsTabType { general, history, formats, advanced, about };

const QList<SettingsTabType>& allSettingsTabTypes();
// "General", "History", "Formats", "Advanced", "About".
QString settingsTabTypeRawValue(SettingsTabType tab);
// The tab whose raw value equals the text exactly, else nothing.
std::optional<SettingsTabType> settingsTabTypeFromRawValue(const QString& raw);
// The sidebar's and the title's name; "Speech & Text" for the tab stored as "Advanced".
QString settingsTabTypeLabel(SettingsTabType tab);
// The symbol beside the label in the sidebar.
QString settingsTabTypeSymbol(SettingsTabType tab);

}  // namespace mb
