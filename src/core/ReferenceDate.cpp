/*
 * Shifts between Unix milliseconds and fractional seconds since 2001.
 */
#include "core/ReferenceDate.h"

#include <QTimeZone>

#include <cmath>

namespace mb {

double ReferenceDate::seconds(const QDateTime& date) {
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(epochSeconds);
}

QDateTime ReferenceDate::date(double seconds) {
    // Rounds because truncation could lose a millisecond to floating-point error in the sum.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + double(epochSeconds)) * 1000.0)),
                                          QTimeZone::utc());
}

}  // namespace mb
