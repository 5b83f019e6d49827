#include "platform/text/RelativeDateText.h"

#include "platform/log/Logger.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measure.h>
#include <unicode/measunit.h>
#include <unicode/reldatefmt.h>

#include <vector>

#include <cstdint>
#include <memory>
#include <mutex>

namespace mb {

namespace {

QString relativeText(const QDateTime& date, const QDateTime& now, bool named) {
    // One formatter for the run, in the locale of the process; ICU formatters are not
    // safe to share between threads, so calls take turns.
    static std::mutex lock;
    static std::unique_ptr<icu::RelativeDateTimeFormatter> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getDefault(), nullptr,
                                                                  UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            Logger::settings().error("Relative dates unavailable: {}", pub(QString::fromLatin1(u_errorName(status))));
            return std::unique_ptr<icu::RelativeDateTimeFormatter>();
        }
        return f;
    }();
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    struct Step {
        qint64 below;
        qint64 unitSeconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Step steps[] = {
        {60, 1, UDAT_REL_UNIT_SECOND},           {3600, 60, UDAT_REL_UNIT_MINUTE},
        {86400, 3600, UDAT_REL_UNIT_HOUR},       {7 * 86400, 86400, UDAT_REL_UNIT_DAY},
        {30 * 86400, 7 * 86400, UDAT_REL_UNIT_WEEK}, {365 * 86400, 30 * 86400, UDAT_REL_UNIT_MONTH},
        {INT64_MAX, 365 * 86400, UDAT_REL_UNIT_YEAR},
    };
    const Step* step = steps;
    while (magnitude >= step->below) ++step;
    const qint64 count = magnitude / step->unitSeconds;
    if (!formatter) return QString::number(count);
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    {
        const std::lock_guard<std::mutex> guard(lock);
        const double offset = seconds < 0 ? double(count) : -double(count);
        if (named)
            formatter->format(offset, step->unit, out, status);
        else
            formatter->formatNumeric(offset, step->unit, out, status);
    }
    if (U_FAILURE(status)) return QString::number(count);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace

QString relativeDateText(const QDateTime& date, const QDateTime& now) { return relativeText(date, now, false); }

QString namedRelativeDateText(const QDateTime& date, const QDateTime& now) { return relativeText(date, now, true); }

QString wideDurationText(qint64 seconds) {
    const qint64 minutes = seconds / 60, rest = seconds % 60;
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(icu::Locale::getDefault(), UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status)) return QString::number(seconds);
    std::vector<icu::Measure> parts;
    if (minutes != 0) parts.emplace_back(icu::Formattable(double(minutes)), icu::MeasureUnit::createMinute(status), status);
    if (rest != 0 || minutes == 0)
        parts.emplace_back(icu::Formattable(double(rest)), icu::MeasureUnit::createSecond(status), status);
    if (U_FAILURE(status)) return QString::number(seconds);
    icu::UnicodeString out;
    icu::FieldPosition pos;
    format.formatMeasures(parts.data(), int32_t(parts.size()), out, pos, status);
    if (U_FAILURE(status)) return QString::number(seconds);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace mb
