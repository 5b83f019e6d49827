#pragma once

#include <QDateTime>
#include <QString>

namespace mb {

// "3 minutes ago", "in 2 days": a date relative to now in the long style of the process's
// locale, counted in the largest whole unit below it (seconds up to years). Without the
// locale's formatter, the bare count. Thread-safe.
QString relativeDateText(const QDateTime& date, const QDateTime& now);

}  // namespace mb
