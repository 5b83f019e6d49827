#pragma once

#include "core/Format.h"
#include "core/MeetingSummary.h"
#include "platform/names/PersonalNameTagger.h"
#include "platform/regex/IcuRegex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace mb {

// The session-notes writer. Its text checks are pure static functions that never throw and
// run on the caller's thread; a pattern that does not compile disables only its own step.
class MeetingSummarizer {
public:
    // How far the notes of a long session have come: reading part n of m, tidying the
    // tasks, or writing the recap.
    struct ExtractProgress {
        enum class Kind { part, tidyingTasks, writingRecap };
        Kind kind = Kind::part;
        int part = 0;       // with part: the part being read, from 1
        int partCount = 0;  // with part: how many parts there are

        static ExtractProgress readingPart(int part, int partCount) { return {Kind::part, part, partCount}; }
        static ExtractProgress tidyingTasks() { return {Kind::tidyingTasks, 0, 0}; }
        static ExtractProgress writingRecap() { return {Kind::writingRecap, 0, 0}; }
        friend bool operator==(const ExtractProgress&, const ExtractProgress&) = default;
    };

    // A span of a line in UTF-16 code units, the units of the pattern engine.
    struct TextRange {
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype end() const { return start + length; }
        friend bool operator==(const TextRange&, const TextRange&) = default;
    };

    // ---- Shared word and range helpers ----
    // The text lower-cased and cut at every character that is neither a letter nor a number.
    static QStringList lowercasedWords(QStringView text);
    static bool looseWordMatch(QStringView a, QStringView b);
    static QList<TextRange> nonOverlappingRanges(QList<TextRange> ranges);
    // The range shortened to stop before a closing bracket it did not open.
    static TextRange closingBracketOffset(QStringView line, qsizetype start, qsizetype length);

    // ---- Guesses and reasons the speakers never gave ----
    static QString stripBracketNotes(const QString& text, const std::optional<QString>& transcript);
    static QString stripUnsupportedReasons(const QString& text, const std::optional<QString>& transcript);
    static bool hedgeIsSupported(QStringView word, QStringView rest, const QStringList& transcriptWords);
    static QSet<QString> reasonContext(const QStringList& transcriptWords);
    static bool reasonIsSupported(QStringView reason, const QSet<QString>& context);
    static QList<TextRange> reasonRanges(QStringView line, const IcuRegex& pattern, const QSet<QString>& context,
                                         bool protectClause);
    static bool isIncompleteClause(QStringView before);
    static bool looksLikeParticiple(QStringView word);
    static std::optional<TextRange> commaBoundedRange(qsizetype start, qsizetype length, QStringView line);

    // ---- Reading the model's notes ----
    // The lower-cased titles of the "#" headings a prompt declares, in order, repeats kept.
    static QStringList promptHeadings(const QString& prompt);
    // The PROTOCOL / NOTES / ACTION ITEMS / KEY TERMS sections of a cleaned answer; the whole
    // text as summary when fewer than two core markers or no recap are found.
    static MeetingSummary parseMergedNotes(const QString& text, const QString& transcript);
    // The answer's sections under the prompt's own headings, kept as "## KEY" pieces.
    static MeetingSummary parseGenericHeaders(const QString& text, const QStringList& headings, const QString& transcript);
    // Where the marker line of a lower-case section name (or of a translation) lies.
    static std::optional<TextRange> findSectionMarker(const QString& name, const QString& text);
    // Logs the section markers a user's prompt for the format does not mention.
    static void checkCustomPromptMarkers(const QString& prompt, Format format);
    // The marker names the notes of a format need; empty for formats without sections.
    static QSet<QString> requiredSectionMarkers(Format format);

    // ---- Speaker tags and list sections ----
    // Takes out bracketed "S<n>" tags of the transcript's speakers and turns an "S<n>:" line
    // label into "Speaker <n>:".
    static QString rewriteSpeakerTags(const QString& text, const QString& transcript);
    static QStringList parseListSection(const QString& section);
    static QString cleanListLine(const QString& line);
    static QStringList splitInlineBullets(const QString& line);
    static QString dropRepeatedSentences(const QString& item);
    static bool isRepetitiveLine(QStringView line);
    static bool isNoneStatedLine(const QString& line);

    // ---- Figures nobody said ----
    // Removes the clauses, sentences or lines whose figures the transcript does not hold;
    // adds 1 to droppedLines for every line removed entirely. Only German and English
    // transcripts are judged (language: a given code; none: detected from the transcript).
    static QString stripUnsupportedFigures(const QString& text, const std::optional<QString>& transcript,
                                           int& droppedLines, const std::optional<QString>& language = std::nullopt);
    static QSet<QString> transcriptFigures(const QString& transcript, const IcuRegex& pattern);
    static QSet<QString> figureForms(QStringView figure);
    static std::optional<qint64> germanNumberValue(QStringView word);
    static QSet<QString> germanDecimalFigures(const QString& transcript);
    static QSet<QString> englishNumberFigures(const QString& transcript);
    static QList<TextRange> protectedFigureRanges(QStringView text);
    static QList<TextRange> unsupportedFigureRanges(QStringView text, const IcuRegex& pattern,
                                                    const QSet<QString>& supported);
    static QList<TextRange> sentenceRanges(QStringView text);
    static TextRange clauseRange(qsizetype start, qsizetype length, QStringView sentence);
    static std::optional<QString> rewriteSentence(const QString& sentence, const QList<TextRange>& figures,
                                                  const IcuRegex& pattern, const QSet<QString>& supported);
    static bool isDayMonth(QStringView text);
    // Day and month names and relative dates, shared with the gap check.
    static const QSet<QString>& dateWords();

    // ---- Gaps of finished notes ----
    // Marks a recap-only summary, or no tasks although the transcript states one with an
    // owner and a deadline; never overwrites a reason or cause already set.
    static MeetingSummary checkSummaryGaps(MeetingSummary summary, const QString& transcript,
                                           const PersonalNameTagger& tagger = *PersonalNameTagger::platform());
    static bool transcriptStatesOwnedTask(const QString& transcript,
                                          const PersonalNameTagger& tagger = *PersonalNameTagger::platform());
    static QStringList sentencePieces(QStringView sentence);
    static bool hasDeadlinePhrase(QStringView sentence);
    static bool hasDateWord(QStringView sentence);
    static bool namesOwner(QStringView sentence, const PersonalNameTagger& tagger = *PersonalNameTagger::platform());
    static bool isPastTense(QStringView sentence);
};

}  // namespace mb
