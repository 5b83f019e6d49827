#pragma once

#include <QDateTime>
#include <QString>

namespace mb {

// "3 minutes ago", "in 2 days": a date relative to now in the long style of the process's
// locale, counted in the largest whole unit below it (seconds up to years). Without the
// locale's formatter, the bare count. Thread-safe.
QString relativeDateText(const QDateTime& date, const QDateTime& now);
// The same with the locale's names where it has them ("yesterday", "now").
QString namedRelativeDateText(const QDateTime& date, const QDateTime& now);
// A duration in wide units of minutes and seconds, zero units left out ("2 minutes,
// 5 seconds", "2 minutes"); hours are not used.
QString wideDurationText(qint64 seconds);

}  // namespace mb
