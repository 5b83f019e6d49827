#pragma once

#include "core/MeetingSummary.h"
#include "platform/language/LanguageNames.h"
#include "platform/language/LanguageRecognizer.h"
#include "speech/TranscribedSegment.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mb {

// Whether a transcript was spoken in another language than the configured speech
// language. Pure functions of their arguments, the locale and fixed tables; any thread.
// Each operation runs the language recogniser at most once, and only on texts long
// enough to judge. The recogniser can be handed in; it defaults to the desktop's.
namespace LanguageMismatchDetector {

using Recognizer = std::function<LanguageHypotheses(const QString& text, int maximum)>;
const Recognizer& platformRecognizer();

// The language heard and the configured one, both normalised.
struct DictationMismatch {
    QString detected;
    QString expected;

    friend bool operator==(const DictationMismatch&, const DictationMismatch&) = default;
};

constexpr int maximumHypotheses = 5;
constexpr int minimumTextLength = 80;       // characters after trimming
constexpr double minimumConfidence = 0.55;
constexpr double dominanceFactor = 2;       // best ≥ 2 × the expected language's share
constexpr int strictMinimumTextLength = 120;
constexpr double strictMinimumConfidence = 0.99;
constexpr int minimumForeignSegments = 3;

// Languages that count as the expected one, by normalised expected code.
const QHash<QString, QSet<QString>>& equivalentLanguages();
// Expected languages that only report a mismatch under the strict rule, and the only
// languages that rule reports.
const QSet<QString>& strictExpectedLanguages();
const QSet<QString>& strictDetectableLanguages();

// The lower-cased part before the first "-" or "_": "de-AT" → "de", "PT_br" → "pt".
QString normalizedCode(const QString& code);
// The code itself and its row of the equivalence table (looked up as given).
QSet<QString> equivalentCodes(const QString& code);
// The most confident hypothesis; on a tie the first one.
std::optional<LanguageHypothesis> topHypothesis(const LanguageHypotheses& hypotheses);
// The normalised language of a text of at least 80 characters judged with confidence
// of at least 0.55, with that confidence.
std::optional<std::pair<QString, double>> detectTextLanguage(const QString& text,
                                                             const Recognizer& recognizer = platformRecognizer());
// The normalised code of the language heard when it is not the expected one; none when
// no language is expected ("auto" or empty) or the text does not make the case.
std::optional<QString> mismatchedLanguage(const QString& text, const std::optional<QString>& expected,
                                          const Recognizer& recognizer = platformRecognizer());
// The rule for expected languages the recogniser confuses easily: a long text, near
// certainty, and only a widely spoken language is reported.
std::optional<QString> strictMismatch(const QString& text, const QString& expected,
                                      const Recognizer& recognizer = platformRecognizer());
// The check of one dictation: the text first, then the languages its segments report.
std::optional<DictationMismatch> checkDictation(const QString& text, const std::vector<TranscribedSegment>& segments,
                                                const std::optional<QString>& expected,
                                                const Recognizer& recognizer = platformRecognizer());
// The most frequent foreign segment language when at least three segments report one.
std::optional<QString> dominantSegmentLanguage(const std::vector<std::optional<QString>>& languages,
                                               const QString& expected);
// The summary with the mismatch noted (languages and warning) when the transcript was
// spoken in another language; otherwise unchanged.
MeetingSummary checkSession(MeetingSummary summary, const QString& transcript, const std::optional<QString>& expected,
                            const Recognizer& recognizer = platformRecognizer());
// The language's name in the locale, capitalised; the code in upper case when the
// locale has no name for it.
QString displayName(const QString& code, const QString& locale = LanguageNames::currentLocale());
QString warningText(const QString& detected, const QString& expected,
                    const QString& locale = LanguageNames::currentLocale());

}  // namespace LanguageMismatchDetector
}  // namespace mb
