#pragma once

#include <QString>
#include <QStringView>

namespace mb::SearchFolding {

// The form in which search compares texts: canonical decomposition, combining marks
// removed, full case folding, no locale rules. "Müller" and "muller", "café" and "CAFE"
// fold alike. Thread-safe.
QString fold(QStringView text);

// True when the folded query occurs as a plain substring of the folded text. The query
// must already be folded; an empty query occurs everywhere.
bool containsFolded(QStringView text, QStringView foldedQuery);

}  // namespace mb::SearchFolding
