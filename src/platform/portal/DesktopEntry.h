#pragma once

#include <QString>

namespace mb {

// The desktop file that names the program to the desktop portals: portals identify a
// program outside a sandbox by its desktop-file name, and the shortcuts portal refuses
// programs without one. Main thread only.
namespace DesktopEntry {

enum class Result { present, written, failed };

// "<applications folder>/<appId>.desktop", the applications folder being the user's
// (~/.local/share/applications) unless given.
QString path(const QString& appId, const QString& applicationsFolder = {});

// Writes the file when it is missing or its Exec names another executable; leaves it
// alone otherwise.
Result ensureInstalled(const QString& appId, const QString& executable, const QString& applicationsFolder = {});

// The program an Exec line starts (its first word, quotes removed); empty when there is none.
QString execProgram(const QString& execValue);

// An Exec argument quoted as the desktop-entry rules want when it needs quoting.
QString quotedExecArgument(const QString& argument);

}  // namespace DesktopEntry

}  // namespace mb
