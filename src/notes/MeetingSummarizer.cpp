// The run of the session-notes writer: the choice of way, the single call, the chunked
// map-reduce and the merge calls, and what the three ways share.
#include "notes/MeetingSummarizer.h"

#include "cleanup/BuildSystemPrompt.h"
#include "core/SummaryHeadingAliases.h"
#include "platform/async/TaskRace.h"
#include "platform/log/Logger.h"
#include "platform/text/Graphemes.h"

#include <QThread>

namespace mb {

namespace {

const Logger& log() { return Logger::model(); }

// The pieces are joined by a single newline, so an empty QString() in the list comes out as a
// blank line in the prompt.
QString joinLines(std::initializer_list<QString> lines) {
    QStringList l(lines);
    return l.join(QLatin1Char('\n'));
}

// The prompt texts hold dashes and ellipses outside ASCII, so the literals are decoded as UTF-8
// rather than as Latin-1.
QString u8(const char* text) { return QString::fromUtf8(text); }

// "## PROTOCOL, ## NOTES, ## ACTION ITEMS"
QString threeMarkers() {
    return SummaryHeadingAliases::markdownHeadingList(
        {QStringLiteral("PROTOCOL"), QStringLiteral("NOTES"), QStringLiteral("ACTION ITEMS")});
}

// The notes are later cut up by their marker lines, so a model writing in another language must
// not translate those lines along with the content.
QString markerLanguageLine(const QString& markers) {
    return u8("Write the marker lines themselves in English, character for character as given here — ") + markers +
           u8(". Do NOT translate, localize or rename the markers; only the content below each marker is written in "
              "the output language.");
}

}  // namespace

// home_ belongs to the thread that runs this constructor, and the coroutines come back to that
// thread after their awaits. Construct the object on the thread that is to own its runs.
MeetingSummarizer::MeetingSummarizer(std::shared_ptr<LLMEngineProtocol> engine, std::optional<qint64> tokenLimit,
                                     Duration callTimeoutValue, Duration singleCallTimeout, Duration extractTimeout,
                                     ExtractProgressCallback progress, AsyncClock clock)
    : llmEngine(std::move(engine)),
      singleCallTokenLimit(tokenLimit),
      callTimeout(callTimeoutValue),
      onDeviceSingleCallTimeout(singleCallTimeout),
      extractCallTimeout(extractTimeout),
      onExtractProgress(std::move(progress)),
      clock_(std::move(clock)),
      worker_(std::make_unique<EngineWorker>()),
      home_(std::make_unique<QObject>()) {}

MeetingSummarizer::~MeetingSummarizer() = default;

// A coroutine already on the home thread goes straight on, without suspending or taking a turn
// through the event loop.
bool MeetingSummarizer::BackHome::await_ready() const { return QThread::currentThread() == home->thread(); }

// The queued call resumes the coroutine from the event loop of home's thread. That loop has to be
// running and home has to outlive the wait, because Qt drops queued calls whose context object is
// gone.
void MeetingSummarizer::BackHome::await_suspend(std::coroutine_handle<> waiter) const {
    QMetaObject::invokeMethod(home, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

// ---- Prompt texts ----

const QString& MeetingSummarizer::statementRules() {
    // Built once, on first use. The text goes into the chunk prompt, the merge prompt and custom
    // prompts alike, so an edit here changes every way of writing notes that uses them.
    static const QString text = joinLines({
        u8("One statement per point: never merge facts from different sentences — a date, amount or name stays with "
           "the event it was said about."),
        u8("Keep tense and modality: planned stays planned, a promise stays a promise; never report anything as done "
           "unless it was said to be done."),
        u8("Add no reasons, motives, consequences or connections that were not said, and never add guesses or hedges "
           "such as \"(implied)\", \"(assumed)\" or \"(probably)\"."),
    });
    return text;
}

// Shared by the built-in merge prompt and custom prompts. The chunk prompt carries its own shorter
// wording for tasks, so a change to what counts as a task has to be made there as well.
const QString& MeetingSummarizer::actionItemRules() {
    static const QString text = joinLines({
        u8("An ACTION ITEM is a statement in which a PERSON — someone named, or the speaker saying \"I\" or \"we\" — "
           "will do, or is asked to do, something; a named due date makes it one beyond doubt: \"I will send the "
           "cancellation by Wednesday\", \"Martin delivers the schedule by September 15\". Write it as \"- Owner: "
           "task, deadline\" and keep the owner and the deadline exactly as they were said. List it under ACTION "
           "ITEMS EVEN IF the same fact also appears in another section — a task that is only mentioned in the recap "
           "or the notes is a missing task."),
        u8("A statement about an event, a period or a state with NO responsible person is NOT an action item (\"the "
           "notice period ends on Friday\", \"the contract runs until September\") — it belongs in the notes. A "
           "statement WITH a responsible person counts as a task and belongs under ACTION ITEMS even if it is also "
           "mentioned in the recap — never leave a stated task out of this section. Never invent an owner, a task or "
           "a deadline that was not said; if nothing qualifies, write \"- None\"."),
        u8("A commitment spoken in the FIRST PERSON (\"ich mache …\", \"ich schicke …\", \"I'll send …\", \"wir "
           "liefern …\") IS an action item owned by the speaker: \"- I: send the budget by Friday\". Use the "
           "speaker's name as the owner when it was said in the recording; otherwise write \"I\" (or \"We\") in the "
           "output language, e.g. \"- Ich: Budget bis Freitag schicken\". Never move such a commitment to the notes "
           "and never rewrite it in the passive voice (\"the budget will be sent\") — that drops the owner."),
    });
    return text;
}

// The "## " lines do two jobs: they tell the model which sections to write, and parseNotes reads
// them back out of this same prompt to choose a parser. Renaming or adding one here sends the
// answer to the generic parser instead of the one for merged notes.
QString MeetingSummarizer::mergePrompt(const QString& languageName) {
    const QString m3 = threeMarkers();
    return joinLines({
        u8("You are a meeting-notes assistant. You are given bullet-point summaries of consecutive chunks of one "
           "meeting, in order."),
        u8("Merge them into a single structured meeting summary with EXACTLY these three sections, each introduced "
           "by its marker on its own line, in this order:"),
        QString(),
        u8("## PROTOCOL"),
        u8("A short chronological recap of what happened in the meeting, as a few sentences or ordered points."),
        QString(),
        u8("## NOTES"),
        u8("The key discussion points and decisions, one per line, each starting with \"- \"."),
        QString(),
        u8("## ACTION ITEMS"),
        u8("Every task someone committed to, one per line, each starting with \"- \". Prefix with the owner when one "
           "was named and keep the deadline that was said, e.g. \"- Alice: send the report by Wednesday\". List a "
           "task even if it was mentioned only once."),
        actionItemRules(),
        QString(),
        u8("Rules: Use the three markers EXACTLY as written (") + m3 +
            u8("). Do not add other sections. Do not repeat the same point across sections."),
        markerLanguageLine(m3),
        u8("Do NOT invent information and do NOT infer anything that was not said — in the recap as well. Keep "
           "numbers, amounts and dates verbatim."),
        statementRules(),
        u8("Never output speaker tags such as \"(S1)\", \"[S2]\" or \"S1:\" — use the person's name if it was said, "
           "otherwise \"a participant\"."),
        u8("Never write a note about a section in square or round brackets, such as \"[none defined]\" or \"(nothing "
           "here)\". A section is either filled with content or left empty."),
        u8("NO preamble, NO closing remarks."),
        u8("Write the entire output in ") + languageName + u8("."),
    });
}

// Goes at the end of a custom prompt, hence the leading blank line. It names KEY TERMS as a fourth
// marker because a custom prompt may declare that section, while the built-in one has three.
QString MeetingSummarizer::outputLanguageInstruction(const QString& languageName) {
    const QString m4 = threeMarkers() + u8(", ") + SummaryHeadingAliases::markdownHeadingList({u8("KEY TERMS")});
    return u8("\n\nWrite the entire output in ") + languageName + u8(".") + u8(" ") + markerLanguageLine(m4);
}

// Asks for plain bullets without headings, since these answers are not shown as notes: reduceOnce
// joins them with blank lines and they become the input of the merge prompt.
QString MeetingSummarizer::chunkPrompt(const QString& languageName) {
    return joinLines({
        u8("You are a meeting-notes assistant. You are given ONE chunk of a longer meeting transcript."),
        u8("Summarize this chunk into concise bullet points. Capture: decisions made, key discussion points, and "
           "every task someone committed to."),
        u8("For each task, keep the owner's name AND the deadline exactly as they were said, e.g. \"- Eddie: run the "
           "migration by Friday evening\"."),
        u8("A commitment the speaker makes in the FIRST PERSON (\"I'll send …\", \"ich schicke …\", \"we deliver "
           "…\") is a task too — keep it as \"- I: send the budget by Friday\" (or \"- We: …\"), never as a plain "
           "statement and never in the passive voice."),
        u8("Keep numbers, amounts and dates verbatim (write \"24,000 euros\", not \"the budget\")."),
        u8("Report ONLY what was actually said. Do NOT infer, conclude or guess."),
        statementRules(),
        u8("Never output speaker tags such as \"(S1)\", \"[S2]\" or \"S1:\" — use the person's name if it was said, "
           "otherwise \"a participant\"."),
        u8("Use short factual bullets starting with \"- \". Do NOT invent information that is not in the chunk."),
        u8("Output ONLY the bullet points. NO preamble. NO \"Sure\", NO \"Here is\", NO headings, NO closing "
           "remarks."),
        u8("Write the bullets in ") + languageName + u8("."),
    });
}

// An empty custom prompt counts as none and gives the built-in one. Otherwise the user's text
// comes first, followed by the statement rules, the task rules and the language instruction, so
// the shared rules hold for custom prompts too.
QString MeetingSummarizer::systemPrompt(const std::optional<QString>& prompt, const QString& languageName) {
    if (!prompt || prompt->isEmpty()) return mergePrompt(languageName);
    // The check only logs markers the prompt lacks; the prompt is used as it is either way.
    checkCustomPromptMarkers(*prompt, Format::meeting);
    return *prompt + u8("\n\n") + statementRules() + u8("\n") + actionItemRules() +
           outputLanguageInstruction(languageName);
}

// A code without an entry is returned unchanged, so the prompt then names the language by its
// code.
QString MeetingSummarizer::languageNameForCode(const QString& code) {
    return translateLanguageNames().value(code, code);
}

// ---- Shared helpers ----

QStringList MeetingSummarizer::whitespaceWords(QStringView text) {
    QStringList out;
    // -1 means that no word is open. With "  a  bc" the word "a" opens at 2 and closes at 3, and
    // "bc" opens at 5; runs of spaces add no empty words.
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool space = text[i].isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            out << text.sliced(start, i - start).toString();
            start = -1;
        }
    }
    // A word that reaches the end of the text has no space after it to close it, so it is added
    // here.
    if (start >= 0) out << text.sliced(start).toString();
    return out;
}

// Cuts the text into pieces of 400 words, the last one shorter: 950 words give 400, 400 and 150.
// Words are rejoined with single spaces, so line breaks do not survive in a chunk. A text without
// words gives no chunks.
QStringList MeetingSummarizer::chunkWords(const QString& text) {
    constexpr qsizetype kChunk = 400;
    const QStringList words = whitespaceWords(text);
    QStringList chunks;
    for (qsizetype i = 0; i < words.size(); i += kChunk) chunks << words.mid(i, kChunk).join(QLatin1Char(' '));
    return chunks;
}

QString MeetingSummarizer::lastWords(QStringView text, int n) {
    const QStringList words = whitespaceWords(text);
    // The lower bound of 0 covers a text shorter than n: with 3 words and n = 5 the start would be
    // -2, and the whole text is returned instead.
    return words.mid(std::max<qsizetype>(0, words.size() - n)).join(QLatin1Char(' '));
}

// remote is set only for a fallback chain that is remote at this moment. Any other remote engine
// is left in engine alone, so it is asked directly and has no fallback to switch to.
MeetingSummarizer::SummaryRoute MeetingSummarizer::route(const std::shared_ptr<LLMEngineProtocol>& engine) const {
    SummaryRoute r;
    r.engine = engine;
    if (auto chain = std::dynamic_pointer_cast<JobFallbackEngine>(engine); chain && chain->isRemote()) r.remote = chain;
    return r;
}

// Asks the engine against a deadline and throws when no answer comes in time, when the engine
// fails or when the run is cancelled. Control is back on the home thread in each case.
QCoro::Task<QString> MeetingSummarizer::timedCall(std::shared_ptr<LLMEngineProtocol> engine, QString userText,
                                                  QString systemPrompt, int maxTokens, Duration timeout,
                                                  CancellationToken cancellation) {
    const AsyncClock clock = clock_;
    // The deadline is fixed before the race starts, so time the engine spends getting under way
    // counts against it.
    const auto deadline = clock.now() + timeout;
    std::function<QCoro::Task<QString>(CancellationToken)> call =
        [engine, userText, systemPrompt, maxTokens](CancellationToken token) {
            return engine->summarize(userText, systemPrompt, maxTokens, std::move(token));
        };
    std::function<QCoro::Task<QString>(CancellationToken)> sleeper =
        [clock, deadline](CancellationToken token) -> QCoro::Task<QString> {
        co_await clock.sleepUntil(deadline, std::move(token));
        // Whether the time ran out or the sleep was cut short, this side never answers.
        throw CancellationError();
    };
    // The exception is kept and rethrown later because co_await is not allowed inside a catch
    // block, and the return to the home thread has to happen first on failure too.
    std::exception_ptr error;
    QString answer;
    try {
        answer = co_await raceFirst<QString>(std::move(call), std::move(sleeper), cancellation);
    } catch (...) {
        error = std::current_exception();
    }
    co_await backHome();
    if (error) std::rethrow_exception(error);
    co_return answer;
}

// Needs r.remote to be set. Afterwards remote is empty, so later calls through this route no
// longer try the remote links, and abandoned keeps the chain so that the end of the run can report
// the fallback.
QCoro::Task<void> MeetingSummarizer::switchToFallback(SummaryRoute& r) {
    std::shared_ptr<JobFallbackEngine> chain = std::move(r.remote);
    r.remote.reset();
    r.abandoned = chain;
    r.engine = co_await chain->switchToFallback();
    co_await backHome();
}

// Estimates the tokens of a single call: a third of the prompt's characters, two per transcript
// word, and 4096 for the answer, the same cap summarize passes for that call. A prompt of 6000
// characters and 5000 words give 2000 + 10000 + 4096 = 16096.
int MeetingSummarizer::singleCallEstimate(const QString& systemPrompt, int transcriptWords) {
    return Graphemes::count(systemPrompt) / 3 + 2 * transcriptWords + 4096;
}

// ---- Merging ----

QCoro::Task<std::optional<QString>> MeetingSummarizer::ask(SummaryRoute& r, QString userText, QString systemPrompt,
                                                           int maxTokens, Duration timeout, bool direct,
                                                           bool retryOnFallback, CancellationToken cancellation) {
    // The remote links are asked without the timeout given to this method; that applies only to
    // the timed call further down.
    if (r.remote) {
        std::optional<QString> answer;
        std::exception_ptr error;
        try {
            answer = co_await r.remote->summarizeOnRemoteLinks(userText, systemPrompt, maxTokens, cancellation);
        } catch (...) {
            error = std::current_exception();
        }
        co_await backHome();
        if (!error) co_return answer;
        // A cancelled call also ends up here as an error. It has to be told apart before the
        // switch, or cancelling would abandon the remote links and start the fallback engine.
        if (cancellation.isCancelled()) co_return std::nullopt;
        log().error("📝 MeetingSummarizer: every remote link failed ({}) — continuing on-device",
                    priv(JobFallbackEngine::describe(error)));
        co_await switchToFallback(r);
        // The single call asks for no retry: its text is the whole transcript, which was not
        // measured against the fallback engine's token limit. The caller goes on to a way that
        // works in parts.
        if (!retryOnFallback) co_return std::nullopt;
    }
    std::optional<QString> answer;
    // Timeouts, engine errors and cancellation all become an absent answer here. Callers that must
    // tell a cancelled run from a failed one look at the token themselves.
    try {
        if (r.engine->isRemote() || direct)
            answer = co_await r.engine->summarize(userText, systemPrompt, maxTokens, cancellation);
        else
            answer = co_await timedCall(r.engine, userText, systemPrompt, maxTokens, timeout, cancellation);
    } catch (...) {
    }
    co_await backHome();
    co_return answer;
}

QCoro::Task<std::pair<QString, bool>> MeetingSummarizer::reduceOnce(QStringList summaries, QString systemPrompt,
                                                                    int maxTokensCap, Duration timeout, bool direct,
                                                                    SummaryRoute& r, bool retryOnFallback,
                                                                    CancellationToken cancellation) {
    const QString userText = summaries.join(u8("\n\n"));
    const int maxTokens = reduceTokens(wordCount(userText), maxTokensCap);
    const std::optional<QString> answer =
        co_await ask(r, userText, systemPrompt, maxTokens, timeout, direct, retryOnFallback, cancellation);
    if (answer) {
        const QString trimmed = answer->trimmed();
        // An answer of nothing but whitespace counts as a failed merge, otherwise it would replace
        // good summaries with empty notes.
        if (!trimmed.isEmpty()) co_return std::pair{trimmed, false};
        log().error("📝 MeetingSummarizer: reduce returned empty — falling back to concatenated summaries");
        co_return std::pair{userText, true};
    }
    log().error("📝 MeetingSummarizer: reduce failed — falling back to concatenated summaries");
    co_return std::pair{userText, true};
}

// Merges in at most two levels. Up to 10 summaries go into one call; more are first merged in
// groups of 8, and the results are merged once more. 25 summaries make groups of 8, 8, 8 and 1,
// then a final merge of four texts.
QCoro::Task<std::pair<QString, bool>> MeetingSummarizer::reduceInGroups(QStringList summaries, QString systemPrompt,
                                                                        SummaryRoute& r,
                                                                        CancellationToken cancellation) {
    constexpr int kDirect = 10;
    constexpr int kGroup = 8;
    constexpr int kMergeCap = 1536;
    const qsizetype n = summaries.size();
    if (n <= kDirect) co_return co_await reduceOnce(summaries, systemPrompt, kMergeCap, callTimeout, false, r, true,
                                                    cancellation);
    QStringList groups;
    bool gathered = false;
    if (!cancellation.isCancelled()) {
        for (qsizetype start = 0; start < n; start += kGroup) {
            const std::pair<QString, bool> merged = co_await reduceOnce(
                summaries.mid(start, kGroup), systemPrompt, kMergeCap, callTimeout, false, r, true, cancellation);
            groups << merged.first;
            // One group that fell back to its inputs marks the whole result as degraded, even when
            // the final merge succeeds.
            gathered = gathered || merged.second;
            if (start + kGroup >= n || cancellation.isCancelled()) break;
        }
    }
    // groups is empty only when the run was cancelled before the first group; the plain summaries
    // then go to the final step.
    const QStringList& toMerge = groups.isEmpty() ? summaries : groups;
    const std::pair<QString, bool> final =
        co_await reduceOnce(toMerge, systemPrompt, kMergeCap, callTimeout, false, r, true, cancellation);
    co_return std::pair{final.first, final.second || gathered};
}

// ---- Finishing ----

MeetingSummary MeetingSummarizer::parseNotes(const QString& text, const QString& systemPrompt,
                                             const QString& transcript) {
    // The headings come from the prompt, not from the answer. They are compared as sets, so order
    // and repeats do not matter, but one extra heading, such as "risks" beside the three core
    // ones, selects the generic parser.
    const QStringList headings = promptHeadings(systemPrompt);
    const QSet<QString> found(headings.begin(), headings.end());
    const QSet<QString> core{u8("protocol"), u8("notes"), u8("action items")};
    QSet<QString> withTerms = core;
    withTerms.insert(u8("key terms"));
    if (found == core || found == withTerms) return parseMergedNotes(text, transcript);
    return parseGenericHeaders(text, headings, transcript);
}

MeetingSummary MeetingSummarizer::finishNotes(const QString& text, bool degraded, const QString& systemPrompt,
                                              const QString& transcript) {
    MeetingSummary parsed = parseNotes(text, systemPrompt, transcript);
    // The flag is only ever added to: a problem the parser found itself stays marked when the call
    // went well.
    parsed.degradedReduce = parsed.degradedReduce || degraded;
    return checkSummaryGaps(std::move(parsed), transcript);
}

// ---- The map-reduce ----

QCoro::Task<MeetingSummary> MeetingSummarizer::mapReduce(QString transcript, QString chunkSystemPrompt,
                                                         QString systemPrompt, SummaryRoute& r, bool singleCallTested,
                                                         CancellationToken cancellation) {
    const auto chunk = [&] { return chunkWords(transcript); };
    // Splitting a long transcript runs on the worker, so the home thread stays free. The lambda
    // may refer to locals because the suspended coroutine keeps them alive.
    const QStringList chunks = co_await onWorker(chunk);
    const int total = int(chunks.size());
    log().info("📝 MeetingSummarizer: {} chunk(s) to map", total);
    QStringList summaries;
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        // Cancelling before the merge throws and discards the chunk summaries gathered so far.
        if (cancellation.isCancelled()) throw CancellationError();
        const QString& chunk = chunks[i];
        const int maxTokens = chunkTokens(wordCount(chunk));
        // A chunk whose remote links failed is asked once more of the fallback engine.
        const std::optional<QString> answer =
            co_await ask(r, chunk, chunkSystemPrompt, maxTokens, callTimeout, false, true, cancellation);
        if (answer) {
            // A blank answer adds no summary but is not counted as failed either; droppedChunks
            // holds only chunks that got no answer at all.
            const QString trimmed = answer->trimmed();
            if (!trimmed.isEmpty()) summaries << trimmed;
        } else {
            ++failed;
            log().error("📝 MeetingSummarizer: map chunk {}/{} failed — skipping", i + 1, total);
        }
    }
    // Nothing to merge ends the run the same way whether or not it was cancelled meanwhile.
    if (summaries.isEmpty()) {
        log().error("📝 MeetingSummarizer: all map chunks failed — empty summary");
        // When the run left the remote links, the chain is told how the fallback ended: false
        // here, where no notes came out, and true once there is merged text.
        if (r.abandoned) r.abandoned->noticeFallback(false);
        MeetingSummary empty;
        empty.droppedChunks = failed;
        co_return empty;
    }
    // The last point at which cancelling throws. It also catches a cancellation during the final
    // chunk, which the check at the top of the loop no longer sees.
    if (cancellation.isCancelled()) throw CancellationError();
    // Once merging has begun the notes come back: a merge cut short stands in with its inputs.
    const std::pair<QString, bool> merged = co_await reduceInGroups(summaries, systemPrompt, r, cancellation);
    if (r.abandoned) r.abandoned->noticeFallback(true);
    // Taken as a plain bool on the home thread, so the lambda on the worker does not touch the
    // route.
    const bool abandoned = bool(r.abandoned);
    const auto finish = [&] {
        MeetingSummary parsed = parseNotes(merged.first, systemPrompt, transcript);
        parsed.droppedChunks = failed;
        // singleCallTested is true here only after a single call that failed, so such notes are
        // marked degraded even when every later merge went well. The flags are set before the gap
        // check, which sees the finished state.
        parsed.degradedReduce = singleCallTested || parsed.degradedReduce || merged.second || abandoned;
        return checkSummaryGaps(std::move(parsed), transcript);
    };
    co_return co_await onWorker(finish);
}

// ---- The run ----

QCoro::Task<MeetingSummary> MeetingSummarizer::summarize(QString transcript, std::optional<QString> notesLanguage,
                                                         std::optional<QString> prompt,
                                                         std::optional<QString> spokenLanguage,
                                                         CancellationToken cancellation) {
    const QString trimmed = transcript.trimmed();
    // A transcript of only whitespace gives an empty summary before the engine is asked for
    // anything.
    if (trimmed.isEmpty()) co_return MeetingSummary{};

    struct Measures {
        int characters = 0;
        int words = 0;
        std::optional<QString> detected;
    };
    const bool needsDetection = !notesLanguage || notesLanguage->isEmpty();
    // Counting and language detection share one trip to the worker. Detection runs only when no
    // notes language was given.
    const auto measure = [&] {
        Measures out;
        out.characters = Graphemes::count(trimmed);
        out.words = wordCount(trimmed);
        if (needsDetection)
            if (auto d = LanguageMismatchDetector::detectTextLanguage(trimmed, recognizer)) out.detected = d->first;
        return out;
    };
    const Measures m = co_await onWorker(measure);

    // A given language wins over the detected one. When neither is known, the phrase still reads
    // as a sentence in the prompts: "Write the entire output in the same language as the
    // transcript."
    QString languageName;
    if (!needsDetection) languageName = languageNameForCode(*notesLanguage);
    else if (m.detected) languageName = languageNameForCode(*m.detected);
    else languageName = u8("the same language as the transcript");

    const QString chunkSystemPrompt = chunkPrompt(languageName);
    const QString system = systemPrompt(prompt, languageName);

    // The network single call takes up to 100000 characters; from 100001 on the transcript is
    // worked through in parts.
    const bool remoteSingle = llmEngine->usesNetwork() && m.characters < 100001;
    // Without a known token limit an on-device engine gets no single call. A limit equal to the
    // estimate is enough.
    const bool onDeviceSingle = !llmEngine->isRemote() && singleCallTokenLimit &&
                                *singleCallTokenLimit >= singleCallEstimate(system, m.words);
    const bool singleCallTested = remoteSingle || onDeviceSingle;
    // One route serves the whole run and is passed by reference, so a switch to the fallback made
    // in one call holds for every call after it.
    SummaryRoute r = route(llmEngine);

    if (singleCallTested) {
        log().info("📝 MeetingSummarizer: single-call path ({} chars, remote: {})", m.characters,
                   llmEngine->isRemote());
        const QStringList whole(trimmed);
        const std::pair<QString, bool> single = co_await reduceOnce(whole, system, 4096, onDeviceSingleCallTimeout,
                                                                    llmEngine->isRemote(), r, false, cancellation);
        // Checked before the result is looked at: a cancelled call comes back like a failed one
        // and would otherwise start the on-device path.
        if (cancellation.isCancelled()) throw CancellationError();
        if (!single.second) {
            const auto finish = [&] { return finishNotes(single.first, false, system, trimmed); };
            co_return co_await onWorker(finish);
        }
        // ask switches only when the links fail. When they answered with blank text, remote is
        // still set and the switch has to happen here.
        if (r.remote) co_await switchToFallback(r);
        if (r.engine->isRemote()) {
            // The stand-in text is the transcript itself: it must not be stored as notes.
            // The empty result lets the caller keep the transcript as it is, with its reason.
            co_return MeetingSummary{};
        }
        log().error("📝 MeetingSummarizer: single call failed — falling back to the on-device path");
    }

    // Structured extraction needs an on-device engine, the built-in prompt and notes in the spoken
    // language. Custom prompts, translated notes and long transcripts on a remote engine go to
    // mapReduce, which follows the system prompt.
    if (!r.remote && !r.engine->isRemote() && isBuiltInMeetingPrompt(prompt) &&
        !notesLanguageDiffers(notesLanguage, spokenLanguage)) {
        const auto matches = [&] { return notesLanguageMatchesSpoken(notesLanguage, spokenLanguage, trimmed, recognizer); };
        const bool checkEvidence = co_await onWorker(matches);
        MeetingSummary result = co_await extractStructured(trimmed, languageName, r.engine, checkEvidence,
                                                           cancellation);
        // With recap, notes and tasks all empty the extraction has failed, so the result goes back
        // without the gap check and the chain hears false.
        if (result.summary.isEmpty() && result.notes.isEmpty() && result.actionItems.isEmpty()) {
            if (r.abandoned) r.abandoned->noticeFallback(false);
            co_return result;
        }
        if (r.abandoned) r.abandoned->noticeFallback(true);
        result.degradedReduce = result.degradedReduce || singleCallTested || bool(r.abandoned);
        // The result is moved into the check, so it must not be read after this step.
        const auto check = [&] { return checkSummaryGaps(std::move(result), trimmed); };
        co_return co_await onWorker(check);
    }
    co_return co_await mapReduce(trimmed, chunkSystemPrompt, system, r, singleCallTested, cancellation);
}

}  // namespace mb
