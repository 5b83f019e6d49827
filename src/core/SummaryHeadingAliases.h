#pragma once

#include <QString>
#include <QStringList>

namespace mb {

// The section markers of session notes, shared by the notes prompts of the format
// catalogue and of the notes writer.
struct SummaryHeadingAliases {
    // Each name as a Markdown heading ("## NOTES"), joined with ", "; empty for no names.
    static QString markdownHeadingList(const QStringList& names);
};

}  // namespace mb
