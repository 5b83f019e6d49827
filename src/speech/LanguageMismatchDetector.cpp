#include "speech/LanguageMismatchDetector.h"

#include "platform/text/Graphemes.h"

#include <QCoreApplication>
#include <QHash>

namespace mb::LanguageMismatchDetector {

namespace {

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

// Blanks and tabs off both ends, line breaks kept.
QString trimmedWhitespace(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].isSpace() && !isLineBreak(s[b])) ++b;
    while (e > b && s[e - 1].isSpace() && !isLineBreak(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// The normalised expected language, or none when no language is fixed.
std::optional<QString> fixedExpected(const std::optional<QString>& expected) {
    if (!expected) return std::nullopt;
    const QString trimmed = trimmedWhitespace(*expected);
    if (trimmed.isEmpty()) return std::nullopt;
    const QString e = normalizedCode(trimmed);
    if (e == QLatin1String("auto")) return std::nullopt;
    return e;
}

int length(const QString& trimmedText) { return Graphemes::count(trimmedText); }

}  // namespace

const Recognizer& platformRecognizer() {
    static const Recognizer recognizer = [](const QString& text, int maximum) {
        return LanguageRecognizer::hypotheses(text, maximum);
    };
    return recognizer;
}

const QHash<QString, QSet<QString>>& equivalentLanguages() {
    static const QHash<QString, QSet<QString>> table{
        {QStringLiteral("no"), {QStringLiteral("nb"), QStringLiteral("nn"), QStringLiteral("sv"), QStringLiteral("da")}},
        {QStringLiteral("ms"), {QStringLiteral("id")}},
        {QStringLiteral("id"), {QStringLiteral("ms")}},
        {QStringLiteral("fa"), {QStringLiteral("ar"), QStringLiteral("ur")}},
    };
    return table;
}

const QSet<QString>& strictExpectedLanguages() {
    static const QSet<QString> codes{QStringLiteral("et"), QStringLiteral("lv"), QStringLiteral("lt"),
                                     QStringLiteral("sl")};
    return codes;
}

const QSet<QString>& strictDetectableLanguages() {
    static const QSet<QString> codes{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr"),
                                     QStringLiteral("es"), QStringLiteral("it"), QStringLiteral("nl"),
                                     QStringLiteral("pt")};
    return codes;
}

QString normalizedCode(const QString& code) {
    QString unified = code;
    unified.replace(u'_', u'-');
    const QStringList pieces = unified.split(u'-', Qt::SkipEmptyParts);
    return (pieces.isEmpty() ? code : pieces.first()).toLower();
}

QSet<QString> equivalentCodes(const QString& code) {
    QSet<QString> codes = equivalentLanguages().value(code);
    codes.insert(code);
    return codes;
}

std::optional<LanguageHypothesis> topHypothesis(const LanguageHypotheses& hypotheses) {
    std::optional<LanguageHypothesis> best;
    for (const LanguageHypothesis& h : hypotheses)
        if (!best || h.confidence > best->confidence) best = h;
    return best;
}

std::optional<std::pair<QString, double>> detectTextLanguage(const QString& text, const Recognizer& recognizer) {
    const QString trimmed = text.trimmed();
    if (length(trimmed) < minimumTextLength) return std::nullopt;
    const auto best = topHypothesis(recognizer(trimmed, maximumHypotheses));
    if (!best || best->confidence < minimumConfidence) return std::nullopt;
    return std::pair(normalizedCode(best->language), best->confidence);
}

std::optional<QString> mismatchedLanguage(const QString& text, const std::optional<QString>& expected,
                                          const Recognizer& recognizer) {
    const std::optional<QString> e = fixedExpected(expected);
    if (!e) return std::nullopt;
    const QString trimmed = text.trimmed();
    if (strictExpectedLanguages().contains(*e)) return strictMismatch(trimmed, *e, recognizer);
    if (length(trimmed) < minimumTextLength) return std::nullopt;

    const LanguageHypotheses hypotheses = recognizer(trimmed, maximumHypotheses);
    const auto best = topHypothesis(hypotheses);
    if (!best || best->confidence < minimumConfidence) return std::nullopt;
    const QString d = normalizedCode(best->language);
    const QSet<QString> same = equivalentCodes(*e);
    if (same.contains(d)) return std::nullopt;
    double expectedShare = 0;
    for (const LanguageHypothesis& h : hypotheses)
        if (same.contains(normalizedCode(h.language))) expectedShare += h.confidence;
    if (best->confidence >= dominanceFactor * expectedShare) return d;
    return std::nullopt;
}

std::optional<QString> strictMismatch(const QString& text, const QString& expected, const Recognizer& recognizer) {
    if (length(text) < strictMinimumTextLength) return std::nullopt;
    const auto best = topHypothesis(recognizer(text, maximumHypotheses));
    if (!best || best->confidence < strictMinimumConfidence) return std::nullopt;
    const QString d = normalizedCode(best->language);
    if (!strictDetectableLanguages().contains(d)) return std::nullopt;
    if (equivalentCodes(expected).contains(d)) return std::nullopt;
    return d;
}

std::optional<DictationMismatch> checkDictation(const QString& text, const std::vector<TranscribedSegment>& segments,
                                                const std::optional<QString>& expected, const Recognizer& recognizer) {
    const std::optional<QString> e = fixedExpected(expected);
    if (!e) return std::nullopt;
    if (length(text.trimmed()) < minimumTextLength) return std::nullopt;
    if (const auto d = mismatchedLanguage(text, *e, recognizer)) return DictationMismatch{*d, *e};

    const QSet<QString> same = equivalentCodes(*e);
    std::vector<std::optional<QString>> languages;
    languages.reserve(segments.size());
    for (const TranscribedSegment& s : segments) {
        if (!s.language) {
            languages.push_back(std::nullopt);
            continue;
        }
        const QString code = normalizedCode(*s.language);
        languages.push_back(same.contains(code) ? *e : code);
    }
    const auto d = dominantSegmentLanguage(languages, *e);
    if (d && *d != *e) return DictationMismatch{*d, *e};
    return std::nullopt;
}

std::optional<QString> dominantSegmentLanguage(const std::vector<std::optional<QString>>& languages,
                                               const QString& expected) {
    QStringList foreign;
    for (const auto& l : languages)
        if (l && *l != expected) foreign.append(*l);
    if (foreign.size() < minimumForeignSegments) return std::nullopt;
    // Counted in order of first appearance, so a tie goes to the language heard first.
    QStringList order;
    QHash<QString, int> counts;
    for (const QString& l : foreign)
        if (counts[l]++ == 0) order.append(l);
    QString best = order.first();
    for (const QString& l : order)
        if (counts[l] > counts[best]) best = l;
    return best;
}

MeetingSummary checkSession(MeetingSummary summary, const QString& transcript, const std::optional<QString>& expected,
                            const Recognizer& recognizer) {
    const std::optional<QString> e = fixedExpected(expected);
    if (!e) return summary;
    const std::optional<QString> d = mismatchedLanguage(transcript, *e, recognizer);
    if (!d) return summary;
    const QString warning = warningText(*d, *e);
    summary.detectedLanguage = *d;
    summary.expectedLanguage = *e;
    const QString old = summary.failureReason ? summary.failureReason->trimmed() : QString();
    if (old.isEmpty())
        summary.failureReason = warning;
    else if (old.endsWith(warning))
        summary.failureReason = old;
    else
        summary.failureReason = old + u' ' + warning;
    return summary;
}

QString displayName(const QString& code, const QString& locale) {
    const QString normalized = normalizedCode(code);
    return LanguageNames::displayName(normalized, locale).value_or(normalized.toUpper());
}

QString warningText(const QString& detected, const QString& expected, const QString& locale) {
    return QCoreApplication::translate("LanguageMismatchDetector",
                                       "Detected language: %1 — Speech is set to %2. The transcript and everything "
                                       "built from it may be wrong.")
        .arg(displayName(detected, locale), displayName(expected, locale));
}

}  // namespace mb::LanguageMismatchDetector
