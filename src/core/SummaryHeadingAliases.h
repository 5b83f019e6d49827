#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace mb {

// The section markers of session notes, shared by the notes prompts of the format
// catalogue and of the notes writer, and the translated headings the notes parser accepts.
struct SummaryHeadingAliases {
    // Lower-cased marker ("protocol", "notes", "action items", "key terms") to its translated
    // headings, lower case, in a fixed order; the marker itself is not in its list.
    static const QHash<QString, QStringList>& table();
    // The headings of one marker, looked up lower-cased; empty for any other name.
    static QStringList aliases(const QString& section);
    // Each name as a Markdown heading ("## NOTES"), joined with ", "; empty for no names.
    static QString markdownHeadingList(const QStringList& names);
};

}  // namespace mb
