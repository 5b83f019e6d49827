#pragma once

#include "core/Format.h"
#include "core/MeetingSummary.h"
#include "llm/JobFallbackEngine.h"
#include "llm/LLMEngineProtocol.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"
#include "platform/async/EngineWorker.h"
#include "platform/names/PersonalNameTagger.h"
#include "platform/regex/IcuRegex.h"
#include "speech/LanguageMismatchDetector.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace mb {

// The session-notes writer of one run: built, asked once with summarize, dropped. Its text
// checks are pure static functions that never throw and run on any thread; a pattern that
// does not compile disables only its own step.
// Single-thread: summarize runs on the thread that calls it (which needs an event loop);
// its long text work goes to a worker thread of its own, one model call at a time.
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

    using ExtractProgressCallback = std::function<QCoro::Task<void>(ExtractProgress)>;

    // Where the model calls of one run go: the chain whose remote links are still tried
    // first, the chain whose remote links failed (kept for the user notice), and the
    // engine of direct calls.
    struct SummaryRoute {
        std::shared_ptr<JobFallbackEngine> remote;
        std::shared_ptr<JobFallbackEngine> abandoned;
        std::shared_ptr<LLMEngineProtocol> engine;
    };

    // ---- Structured extraction records ----
    struct ExtractedItem {
        QString owner;
        QString task;
        QString evidenceQuote;
        int part = 0;
        friend bool operator==(const ExtractedItem&, const ExtractedItem&) = default;
    };
    struct ExtractedChange {
        QString what;
        QString evidenceQuote;
        int part = 0;
        friend bool operator==(const ExtractedChange&, const ExtractedChange&) = default;
    };
    struct Extraction {
        QList<ExtractedItem> actionItems;
        QStringList decisions;
        QStringList keyFacts;
        QString summary;
        QList<ExtractedChange> changes;
        QMap<QString, QString> speakers;
        friend bool operator==(const Extraction&, const Extraction&) = default;
    };
    enum class ExtractionStatus { ok, partial, malformed, failed };
    enum class ReconcileVerdict { applied, noJSON, unresolvedRow, emptiedList };
    static QString statusName(ExtractionStatus status);
    static QString verdictName(ReconcileVerdict verdict);

    struct SpeakerLine {
        QString label;
        QString text;
        QStringList words;
        friend bool operator==(const SpeakerLine&, const SpeakerLine&) = default;
    };

    using Duration = std::chrono::milliseconds;

    MeetingSummarizer(std::shared_ptr<LLMEngineProtocol> llmEngine, std::optional<qint64> singleCallTokenLimit,
                      Duration callTimeout, Duration onDeviceSingleCallTimeout, Duration extractCallTimeout,
                      ExtractProgressCallback onExtractProgress = {}, AsyncClock clock = AsyncClock::continuous());
    ~MeetingSummarizer();
    MeetingSummarizer(const MeetingSummarizer&) = delete;
    MeetingSummarizer& operator=(const MeetingSummarizer&) = delete;

    const std::shared_ptr<LLMEngineProtocol> llmEngine;
    const std::optional<qint64> singleCallTokenLimit;
    const Duration callTimeout;
    const Duration onDeviceSingleCallTimeout;
    const Duration extractCallTimeout;
    const ExtractProgressCallback onExtractProgress;
    // The language of a text; tests hand in a fixed one.
    LanguageMismatchDetector::Recognizer recognizer = LanguageMismatchDetector::platformRecognizer();

    // The notes of a session transcript. Throws CancellationError when the run is
    // cancelled; every other failure ends in a (possibly degraded or empty) result.
    QCoro::Task<MeetingSummary> summarize(QString transcript, std::optional<QString> notesLanguage,
                                          std::optional<QString> prompt, std::optional<QString> spokenLanguage,
                                          CancellationToken cancellation = {});

    // ---- Shared helpers of the three ways ----
    SummaryRoute route(const std::shared_ptr<LLMEngineProtocol>& engine) const;
    // The text's words (cut at every white-space character) 400 at a time, joined by spaces.
    static QStringList chunkWords(const QString& text);
    static QStringList whitespaceWords(QStringView text);
    static int wordCount(QStringView text) { return int(whitespaceWords(text).size()); }
    // The last n of those words joined by spaces (all of them when there are fewer).
    static QString lastWords(QStringView text, int n);
    // One engine call raced against the time-out; a time-out ends in CancellationError
    // while the caller's token stays uncancelled.
    QCoro::Task<QString> timedCall(std::shared_ptr<LLMEngineProtocol> engine, QString userText, QString systemPrompt,
                                   int maxTokens, Duration timeout, CancellationToken cancellation);

    // ---- Prompt texts ----
    static const QString& statementRules();
    static const QString& actionItemRules();
    static QString mergePrompt(const QString& languageName);
    static QString outputLanguageInstruction(const QString& languageName);
    static QString chunkPrompt(const QString& languageName);
    static const QString& partSystemPrompt();
    static const QString& reconcileSystemPrompt();
    static const QString& recapSystemPrompt();
    // The system prompt of a run: the merge prompt, or a custom prompt with the rules and
    // the output language.
    static QString systemPrompt(const std::optional<QString>& prompt, const QString& languageName);
    // The English name of a notes language: the table's, else the code itself.
    static QString languageNameForCode(const QString& code);

    // ---- Single call and map-reduce ----
    // Budget rules of the calls.
    static int singleCallEstimate(const QString& systemPrompt, int transcriptWords);
    static int chunkTokens(int words) { return std::min(std::max(3 * words, 256), 1024); }
    static int reduceTokens(int words, int cap) { return std::min(4 * std::max(words, 160), cap); }
    static int reconcileTokens(int candidates) { return std::max(48 * candidates + 128, 512); }

    QCoro::Task<std::pair<QString, bool>> reduceOnce(QStringList summaries, QString systemPrompt, int maxTokensCap,
                                                     Duration timeout, bool direct, SummaryRoute& route,
                                                     bool retryOnFallback, CancellationToken cancellation);
    QCoro::Task<std::pair<QString, bool>> reduceInGroups(QStringList summaries, QString systemPrompt,
                                                         SummaryRoute& route, CancellationToken cancellation);
    QCoro::Task<MeetingSummary> mapReduce(QString transcript, QString chunkSystemPrompt, QString systemPrompt,
                                          SummaryRoute& route, bool singleCallTested, CancellationToken cancellation);
    // The parse the prompt's headings call for, degraded as told, then the gap check.
    static MeetingSummary finishNotes(const QString& text, bool degraded, const QString& systemPrompt,
                                      const QString& transcript);
    static MeetingSummary parseNotes(const QString& text, const QString& systemPrompt, const QString& transcript);

    // ---- Structured extraction ----
    static bool notesLanguageDiffers(const std::optional<QString>& notes, const std::optional<QString>& spoken);
    static bool notesLanguageMatchesSpoken(
        const std::optional<QString>& notes, const std::optional<QString>& spoken, const QString& transcript,
        const LanguageMismatchDetector::Recognizer& recognizer = LanguageMismatchDetector::platformRecognizer());
    static bool isBuiltInMeetingPrompt(const std::optional<QString>& prompt);
    QCoro::Task<MeetingSummary> extractStructured(QString transcript, QString languageName,
                                                  std::shared_ptr<LLMEngineProtocol> engine, bool checkEvidence,
                                                  CancellationToken cancellation);
    QCoro::Task<std::pair<QList<ExtractedItem>, bool>> reconcileTasks(
        QList<ExtractedItem> candidates, QList<Extraction> extractions, QMap<QString, QString> speakerNames,
        QString transcript, QString languageName, std::shared_ptr<LLMEngineProtocol> engine,
        CancellationToken cancellation);
    static int recapTokens(int words) { return std::min(4 * std::max(words, 160), 1536); }

    // ---- Part prompt and answer ----
    static QString partPrompt(const QString& part, const QString& previousContext, int number, int count);
    static std::pair<Extraction, ExtractionStatus> parseExtraction(const QString& answer, int part);
    static std::optional<QJsonObject> findJSONObject(const QString& text);
    static std::optional<QJsonObject> parseJSONObject(const QString& text);
    static QString stringValue(const std::optional<QJsonValue>& value);
    static QStringList stringList(const std::optional<QJsonValue>& value);
    static std::optional<ExtractedItem> parseItem(const QJsonValue& value, int part);
    static std::optional<ExtractedChange> parseChange(const QJsonValue& value, int part);
    // The fence-removing expression of model answers.
    static QString stripFences(const QString& text);

    // ---- Part post-processing ----
    static QList<Extraction> postProcessPart(const QList<Extraction>& extractions, const QString& transcript,
                                             const QStringList& parts, const std::optional<QString>& languageCode);
    static QMap<QString, QString> resolveSpeakerNames(const QList<Extraction>& extractions);
    static QStringList collectKnownNames(const QList<Extraction>& extractions);
    static QList<SpeakerLine> parseSpeakerLines(const QString& transcript);
    static std::optional<QString> addressedParticipant(const QStringList& evidenceWords, const QString& lineText);
    static std::optional<QString> expandToFullName(const QStringList& nameWords, const QStringList& knownNames);
    static QString nameKey(QStringView text);
    static bool isSpeakerLabel(QStringView text);
    static QStringList splitSentences(const QString& text);
    static bool endsSentence(QStringView text);
    static int sentenceMatchCount(int start, const QStringList& words, const QStringList& sentences);
    static int commonSubsequenceLength(const QStringList& a, const QStringList& b);
    static bool wordsMatch(QStringView a, QStringView b);
    static QStringList significantWords(const QStringList& words);
    static bool speaksInFirstPerson(const QStringList& words);

    // ---- Evidence check ----
    static QList<ExtractedItem> checkEvidence(const QList<ExtractedItem>& items, const QString& part,
                                              const QString& previousContext);
    static bool isMostlyUnspacedScript(QStringView text);
    static double taskWordCoverage(const QStringList& words, const QStringList& in);
    static std::pair<QSet<QString>, QSet<QString>> capitalizedWords(QStringView text);

    // ---- Reconcile, recap and final lines ----
    static QList<ExtractedItem> dedupeCandidates(const QList<ExtractedItem>& items);
    static QString reconcilePrompt(const QList<ExtractedItem>& candidates, const QList<ExtractedChange>& changes,
                                   const QMap<QString, QString>& speakerNames);
    static std::pair<QList<ExtractedItem>, ReconcileVerdict> parseReconcileAnswer(
        const QString& answer, const QList<ExtractedItem>& candidates, const QList<ExtractedChange>& changes,
        const QMap<QString, QString>& speakerNames, const QString& transcript);
    static std::optional<QJsonArray> repairCutReconcileAnswer(const QString& answer);
    static bool ownerChangeIsSupported(const ExtractedItem& candidate, const QString& proposedOwner,
                                       const QList<ExtractedChange>& changes,
                                       const QMap<QString, QString>& speakerNames, const QString& transcript);
    static QStringList dedupeLines(const QStringList& lines);
    static QString recapPrompt(const QStringList& summaries, const QStringList& decisions);
    static QStringList polishLines(const QStringList& lines, const QString& transcript, int& droppedLines);
    static QSet<QString> contentWords(QStringView text);
    static QSet<QString> markedWords(QStringView text);
    static std::tuple<int, bool, int, int> candidateRank(const ExtractedItem& item);
    static double jaccard(const QSet<QString>& a, const QSet<QString>& b);
    static std::optional<qint64> intValue(const QJsonValue& value);
    static const QSet<QString>& negationWords();

    // ---- Assembly of extracted notes ----
    static QList<ExtractedItem> mergeDuplicateTasks(const QList<ExtractedItem>& tasks);
    static MeetingSummary assembleExtractedNotes(const QString& recap, const QStringList& notes,
                                                 const QList<ExtractedItem>& tasks, const QString& transcript);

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

private:
    // Runs the text work on the summariser's worker and resumes on the home thread.
    template <class F> auto onWorker(F work) -> QCoro::Task<std::invoke_result_t<F>> {
        co_await backHome();
        co_return co_await worker_->run(std::move(work));
    }
    // Resumes on the thread that built the summariser (at once when already there).
    struct BackHome {
        QObject* home;
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> waiter) const;
        void await_resume() const noexcept {}
    };
    BackHome backHome() const { return {home_.get()}; }
    QCoro::Task<void> switchToFallback(SummaryRoute& route);
    // One request on the route: the remote links while they serve (after their failure the
    // fallback engine, when retryOnFallback), else the route's engine, raced against the
    // time-out unless it is remote or the call is direct. None when the request failed.
    QCoro::Task<std::optional<QString>> ask(SummaryRoute& route, QString userText, QString systemPrompt, int maxTokens,
                                            Duration timeout, bool direct, bool retryOnFallback,
                                            CancellationToken cancellation);
    QCoro::Task<void> report(ExtractProgress progress);
    QCoro::Task<QString> partCall(std::shared_ptr<LLMEngineProtocol> engine, QString userText, QString systemPrompt,
                                  int maxTokens, CancellationToken cancellation);
    QCoro::Task<std::pair<QString, bool>> recap(QStringList summaries, QStringList decisions, QString languageName,
                                                std::shared_ptr<LLMEngineProtocol> engine,
                                                CancellationToken cancellation);

    AsyncClock clock_;
    std::unique_ptr<EngineWorker> worker_;
    // Lives on the thread that built the summariser; calls come back to it.
    std::unique_ptr<QObject> home_;
};

}  // namespace mb
