#pragma once

#include <QDateTime>

namespace mb {

// Dates as seconds since 2001-01-01T00:00:00Z, the form the history and dictionary files store.
struct ReferenceDate {
    // 2001-01-01T00:00:00Z in seconds since 1970.
    static constexpr qint64 epochSeconds = 978307200;

    static double seconds(const QDateTime& date);
    // In UTC, to the millisecond.
    static QDateTime date(double seconds);
};

}  // namespace mb
