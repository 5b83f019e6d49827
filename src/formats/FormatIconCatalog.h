#pragma once

#include <QList>
#include <QString>

namespace mb {

// The symbols a format can show, in the order the symbol pickers offer them.
struct FormatIconCatalog {
    // The 15 symbol names.
    static const QList<QString>& entries();
    // The localised label of a catalogue symbol; any other name with each "." as a space.
    static QString label(const QString& symbolName);
};

}  // namespace mb
