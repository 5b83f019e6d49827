/*
 * Formats model sizes and language names for the user with ICU, converting Qt's locale and strings
 * on the way in and out. When ICU supplies nothing, sizes fall back to Qt's number formatting and
 * names to the bare code.
 */
#include "core/SizeAndLanguageFormatting.h"

#include <unicode/locdspnm.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace mb {

namespace {

icu::Locale icuLocale(const QLocale& locale) { return icu::Locale(locale.name().toLatin1().constData()); }

QString fromIcu(const icu::UnicodeString& s) {
    // Both types hold UTF-16, so the units are copied unchanged. The length is passed because the
    // ICU buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

}  // namespace

QString formatGigabytes(double gigabytes, const QLocale& locale) {
    if (gigabytes < 1) {
        // 0.5 gives 512 MB; 0.9999 gives 1023.8976, shown as 1023 MB.
        const double megabytes = std::trunc(gigabytes * 1024);
        // Only a count that a 64-bit integer holds is converted; any other (minus infinity,
        // a huge negative size) is written as the floating-point value it is.
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (megabytes >= -limit && megabytes < limit)
            return QString::number(static_cast<qint64>(megabytes)) + QStringLiteral(" MB");
        return QString::number(megabytes, 'f', 0) + QStringLiteral(" MB");
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !format) return locale.toString(gigabytes, 'f', 1) + QStringLiteral(" GB");
    // Equal limits force exactly one digit, so 2 shows as 2.0 in English.
    format->setMinimumFractionDigits(1);
    format->setMaximumFractionDigits(1);
    format->setGroupingUsed(true);
    icu::UnicodeString out;
    format->format(gigabytes, out);
    return fromIcu(out) + QStringLiteral(" GB");
}

QString localizedLanguageName(const QString& code, const QLocale& locale) {
    if (code.isEmpty()) return code;
    // NO_SUBSTITUTE makes ICU report a missing name instead of echoing the code, which the
    // bogus-or-empty test below relies on.
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE, UDISPCTX_CAPITALIZATION_NONE};
    const icu::Locale display = icuLocale(locale);
    std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(display, contexts, 2));
    if (!names) return code;
    icu::UnicodeString name;
    names->languageDisplayName(code.toStdString().c_str(), name);
    if (name.isBogus() || name.isEmpty()) return code;
    name.toTitle(nullptr, display);
    return fromIcu(name);
}

}  // namespace mb
