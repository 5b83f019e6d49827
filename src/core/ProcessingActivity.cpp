/*
 * Describes running work as a headline, a status line, a spoken text and a log entry, and
 * estimates how long it should take. The estimates are linear formulas per provider; statusLine()
 * weighs one against the elapsed time, and expectationText() words the outcome after rounding it.
 * The caller passes in the current time, so the results depend on the arguments and the stored
 * state. The log measures from the start of the phase, the other texts from the start of the whole
 * activity.
 */
#include "core/ProcessingActivity.h"

#include "platform/words/PlatformWords.h"

#include <QCoreApplication>

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace mb {

QString ProcessingActivity::Phase::caseName() const {
    switch (case_) {
    case Case::translating: return QStringLiteral("translating");
    case Case::formatting: return QStringLiteral("formatting");
    case Case::readingNotesPart: return QStringLiteral("readingNotesPart");
    case Case::transcribing: return QStringLiteral("transcribing");
    case Case::cleaningUp: return QStringLiteral("cleaningUp");
    case Case::identifyingSpeakers: return QStringLiteral("identifyingSpeakers");
    case Case::writingNotes: return QStringLiteral("writingNotes");
    case Case::tidyingTasks: return QStringLiteral("tidyingTasks");
    case Case::writingRecap: return QStringLiteral("writingRecap");
    }
    return {};
}

QString ProcessingActivity::Phase::title() const {
    const auto tr = [](const char* text) { return QCoreApplication::translate("ProcessingActivity", text); };
    switch (case_) {
    case Case::translating: return tr("Translating to %1").arg(text_);
    case Case::formatting: return tr("Formatting as %1").arg(text_);
    case Case::readingNotesPart: return tr("Writing notes, part %1 of %2").arg(part_).arg(partCount_);
    case Case::transcribing: return tr("Transcribing");
    case Case::cleaningUp: return tr("Cleaning up");
    case Case::identifyingSpeakers: return tr("Identifying speakers");
    case Case::writingNotes: return tr("Writing notes");
    case Case::tidyingTasks: return tr("Cleaning up the task list");
    case Case::writingRecap: return tr("Writing the recap");
    }
    return {};
}

QString ProcessingActivity::Provider::caseName() const {
    switch (case_) {
    case Case::other: return QStringLiteral("other");
    // The log says what runs it here; the case keeps its documented name.
    case Case::thisMac: return QStringLiteral("thisComputer");
    case Case::codex: return QStringLiteral("codex");
    case Case::claude: return QStringLiteral("claude");
    }
    return {};
}

// Logs case names, not display texts, so the entry is the same in each interface language and a
// provider of the "other" kind appears without its name. A phase that began 1,260 ms ago gives
// s=1.3.
QString ProcessingActivity::logDescription(const QDateTime& now) const {
    const double seconds = double(phaseStartedAt.msecsTo(now)) / 1000.0;
    return QStringLiteral("⏱ phase=%1 provider=%2 s=%3")
        .arg(phase.caseName(), provider.caseName(), QString::asprintf("%.1f", seconds));
}

// An absent name means the work runs locally. The match is exact, so "openai" becomes an "other"
// provider, for which both duration estimates give nothing.
ProcessingActivity::Provider ProcessingActivity::Provider::fromProviderName(const std::optional<QString>& providerName) {
    if (!providerName) return thisMac();
    if (*providerName == QLatin1String("OpenAI")) return codex();
    if (*providerName == QLatin1String("Anthropic")) return claude();
    return other(*providerName);
}

QString ProcessingActivity::Provider::displayName() const {
    switch (case_) {
    case Case::other: return name_;
    case Case::thisMac: return PlatformWords::thisComputer();
    case Case::codex: return QCoreApplication::translate("ProcessingActivity", "Codex");
    case Case::claude: return QCoreApplication::translate("ProcessingActivity", "Claude");
    }
    return name_;
}

// For 100 words the local estimate is 100 * 1.4 / 65 + 0.5, about 2.65 s, or 3.45 s when
// translating; codex gives 13 s and claude 3.5 s. The translating flag changes the local figure
// alone.
std::optional<std::chrono::milliseconds> ProcessingActivity::expectedDictationDuration(int words, bool translating,
                                                                                       const Provider& provider) {
    const double n = std::max(words, 0);
    double seconds = 0;
    switch (provider.kind()) {
    case Provider::Case::thisMac: seconds = (n * 1.4 / 65 + 0.5) * (translating ? 1.3 : 1.0); break;
    case Provider::Case::codex: seconds = n * 0.08 + 5; break;
    case Provider::Case::claude: seconds = n * 0.01 + 2.5; break;
    case Provider::Case::other: return std::nullopt;
    }
    // Adding 0.5 before the cut rounds to the nearest millisecond, which holds because seconds is
    // not negative here.
    return std::chrono::milliseconds(qint64(seconds * 1000 + 0.5));
}

QString ProcessingActivity::switchNotice(const Provider& failed, const Provider& next) {
    return QCoreApplication::translate("ProcessingActivity", "%1 didn't answer — switched to %2")
        .arg(failed.displayName(), next.displayName());
}

namespace {

struct UnitAmount {
    ProcessingActivity::RoundedDuration::Unit unit;
    qint64 value;
};

// The locale's own duration words; zero-valued parts are left out by the caller.
QString formatUnits(const std::vector<UnitAmount>& amounts, ProcessingActivity::TextForm form, const QLocale& locale) {
    // ICU calls do nothing once the status holds a failure, so the single check after formatting
    // covers all the steps before it.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toUtf8().constData());
    // In English the short width gives "2 min" and the wide one "2 minutes", which suits a screen
    // reader.
    icu::MeasureFormat format(icuLocale,
                              form == ProcessingActivity::TextForm::display ? UMEASFMT_WIDTH_SHORT : UMEASFMT_WIDTH_WIDE,
                              status);
    std::vector<icu::Measure> measures;
    measures.reserve(amounts.size());
    for (const auto& a : amounts) {
        icu::MeasureUnit* unit = a.unit == ProcessingActivity::RoundedDuration::Unit::minutes
                                     ? icu::MeasureUnit::createMinute(status)
                                     : icu::MeasureUnit::createSecond(status);
        // The Measure takes ownership of the unit, so it must not be deleted here.
        measures.emplace_back(icu::Formattable(int64_t(a.value)), unit, status);
    }
    icu::UnicodeString out;
    icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
    format.formatMeasures(measures.data(), int32_t(measures.size()), out, pos, status);
    if (U_FAILURE(status)) {
        // Without the locale's data the number and an English unit still say it.
        QStringList parts;
        for (const auto& a : amounts)
            parts << QStringLiteral("%1 %2").arg(a.value).arg(
                a.unit == ProcessingActivity::RoundedDuration::Unit::minutes ? QStringLiteral("min") : QStringLiteral("sec"));
        return parts.join(QLatin1Char(' '));
    }
    // Both libraries hold UTF-16, so the characters are copied as they are. The length is passed
    // because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

qint64 roundHalfAway(double x) { return qint64(std::llround(x)); }

}  // namespace

QString ProcessingActivity::headline() const {
    return phase.title() + QStringLiteral(" \u00B7 ") + provider.displayName();
}

// Overdue outranks a notice, and a notice outranks the usual duration. With no estimate there is
// nothing to be late against, so just a notice can appear.
std::optional<ProcessingActivity::StatusLine> ProcessingActivity::statusLine(const QDateTime& now) const {
    const qint64 elapsedMs = std::max<qint64>(startedAt.msecsTo(now), 0);
    if (!expected) {
        if (notice) return StatusLine::makeNotice(*notice);
        return std::nullopt;
    }
    // Three times the estimate, but at least 10 s: an estimate of 2 s turns overdue after 10 s,
    // one of 13 s after 39 s.
    const qint64 limit = std::max<qint64>(3 * expected->count(), 10'000);
    if (elapsedMs > limit) return StatusLine::makeOverdue();
    if (notice) return StatusLine::makeNotice(*notice);
    return StatusLine::makeUsually(*expected);
}

// Coarser steps for longer times: 2.65 s gives 3 seconds, 13 s gives 15 seconds and 90 s gives 2
// minutes. The limits sit where rounding would reach the next step, so 57.4 s gives 55 seconds and
// 57.5 s gives 1 minute, never "60 seconds".
ProcessingActivity::RoundedDuration ProcessingActivity::roundedExpectation(std::chrono::duration<double> d) {
    double s = d.count();
    // Comparisons with NaN are false, so a plain s < 0 would let it through.
    if (!(s >= 0)) s = 0;  // negative or not a number
    if (s < 9.5) return {std::max<qint64>(roundHalfAway(s), 1), RoundedDuration::Unit::seconds};
    if (s < 57.5) return {roundHalfAway(s / 5) * 5, RoundedDuration::Unit::seconds};
    return {std::max<qint64>(roundHalfAway(s / 60), 1), RoundedDuration::Unit::minutes};
}

QString ProcessingActivity::formatExpectedDuration(std::chrono::duration<double> d, TextForm form,
                                                   const QLocale& locale) {
    const RoundedDuration r = roundedExpectation(d);
    return formatUnits({{r.unit, r.value}}, form, locale);
}

QString ProcessingActivity::expectationText(const StatusLine& line, TextForm form, const QLocale& locale) {
    switch (line.kind) {
    case StatusLine::Case::notice: return line.notice;
    case StatusLine::Case::usually:
        return QCoreApplication::translate("ProcessingActivity", "usually about %1")
            .arg(formatExpectedDuration(line.usually, form, locale));
    case StatusLine::Case::overdue: return QCoreApplication::translate("ProcessingActivity", "Taking longer than usual");
    }
    return {};
}

QString ProcessingActivity::accessibilityText(const QDateTime& now, const QLocale& locale) const {
    const qint64 elapsed = std::max<qint64>(startedAt.msecsTo(now), 0) / 1000;
    std::vector<UnitAmount> amounts;
    // 125 s is spoken as minutes and seconds, 120 s as minutes alone. At zero the seconds are
    // kept, so the list is never empty.
    if (elapsed / 60 > 0) amounts.push_back({RoundedDuration::Unit::minutes, elapsed / 60});
    if (elapsed % 60 > 0 || amounts.empty()) amounts.push_back({RoundedDuration::Unit::seconds, elapsed % 60});
    QStringList parts{phase.title(), provider.displayName(), formatUnits(amounts, TextForm::spoken, locale)};
    if (const auto line = statusLine(now)) parts << expectationText(*line, TextForm::spoken, locale);
    return parts.join(QStringLiteral(", "));
}

// For 30 minutes of audio the local estimate is 205 s, or 410 s with the large model; codex gives
// 21.5 s and claude 14 s. The model size matters for the local case alone.
std::optional<std::chrono::milliseconds> ProcessingActivity::expectedNotesDuration(const Provider& provider,
                                                                                   bool largeModel,
                                                                                   double audioMinutes) {
    // Also turns NaN into 0, leaving the fixed part of the formula.
    const double x = audioMinutes > 0 ? audioMinutes : 0;
    double seconds = 0;
    switch (provider.kind()) {
    case Provider::Case::thisMac: seconds = largeModel ? x * 12 + 50 : x * 6 + 25; break;
    case Provider::Case::codex: seconds = x * 0.45 + 8; break;
    case Provider::Case::claude: seconds = x * 0.3 + 5; break;
    case Provider::Case::other: return std::nullopt;
    }
    return std::chrono::milliseconds(qint64(seconds * 1000 + 0.5));
}

}  // namespace mb
