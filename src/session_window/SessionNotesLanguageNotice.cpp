#include "session_window/SessionNotesLanguageNotice.h"

#include "speech/LanguageMismatchDetector.h"

namespace mb::SessionNotesLanguageNotice {

namespace {

// Bokmål and Nynorsk are both written Norwegian.
QString norwegianUnified(const QString& code) {
    return code == QLatin1String("nb") || code == QLatin1String("nn") ? QStringLiteral("no") : code;
}

QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

std::optional<Pinned> pinned(const OutputFormat& format, const MeetingSummary& summary,
                             const QString& speechLanguage) {
    if (format.engine != Format::meeting) return std::nullopt;
    // The stored value, untrimmed: a pin of spaces is still a pin.
    if (!format.outputLanguageOverride || format.outputLanguageOverride->isEmpty()) return std::nullopt;
    if (summary.degradedToRaw) return std::nullopt;
    const QString code = *format.outputLanguageOverride;
    const Pinned notice{code, format.name};

    const bool detected = summary.detectedLanguage.has_value();
    const QString spoken = trimmedSpacesAndTabs(detected ? *summary.detectedLanguage : speechLanguage);
    if (spoken.isEmpty() || spoken.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) return notice;

    const QString pinnedCode = LanguageMismatchDetector::normalizedCode(code);
    const QString spokenCode = LanguageMismatchDetector::normalizedCode(spoken);
    if (detected) {
        if (LanguageMismatchDetector::equivalentCodes(pinnedCode).contains(spokenCode)) return std::nullopt;
        // The language check names Norwegian "no": a pin of "nb" or "nn" is that language
        // too, although the table lists it only the other way round.
        if (norwegianUnified(pinnedCode) == QLatin1String("no") && norwegianUnified(spokenCode) == QLatin1String("no"))
            return std::nullopt;
        return notice;
    }
    if (norwegianUnified(pinnedCode) == norwegianUnified(spokenCode)) return std::nullopt;
    return notice;
}

}  // namespace mb::SessionNotesLanguageNotice
