// The part-by-part extraction of long on-device sessions in the built-in meeting format:
// one JSON extraction per 400-word part, then the task list tidied and a recap written.
#include "notes/MeetingSummarizer.h"

#include "core/OutputFormat.h"
#include "notes/NotesText.h"
#include "core/ReduceGapCause.h"
#include "platform/log/Logger.h"

namespace mb {

namespace {

// Runs the extraction of a long meeting as a chain of model calls. extractStructured splits the
// transcript, asks for one JSON answer per part and gathers the parsed results; with evidence
// checking on, tasks are tested against their part and owners are revised. reconcileTasks then
// tidies the merged task list, recap writes the prose, and the notes are assembled. A failed call
// does not stop the run: it leaves a count, an unchecked list or a fallback text, and the result
// is marked accordingly. Cancellation does stop it, by CancellationError.
const Logger& log() { return Logger::model(); }

QString u8(const char* text) { return QString::fromUtf8(text); }

QString joinLines(std::initializer_list<QString> lines) { return QStringList(lines).join(QLatin1Char('\n')); }


// White space at both ends, line breaks kept.
QString trimBlanks(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].isSpace() && !NotesText::isLineBreak(text[from])) ++from;
    while (to > from && text[to - 1].isSpace() && !NotesText::isLineBreak(text[to - 1])) --to;
    return text.sliced(from, to - from);
}

QString norm(const QString& code) { return LanguageMismatchDetector::normalizedCode(trimBlanks(code)); }


QList<MeetingSummarizer::ExtractedItem> allTasks(const QList<MeetingSummarizer::Extraction>& extractions) {
    QList<MeetingSummarizer::ExtractedItem> out;
    // Tasks come out in part order and, within a part, in list order. extractStructured relies on
    // that when it compares owners by position.
    for (const auto& e : extractions) out += e.actionItems;
    return out;
}

}  // namespace

QString MeetingSummarizer::statusName(ExtractionStatus status) {
    // There is no default case, so a compiler can warn when a new status has no name; the empty
    // string covers a value outside the enumeration.
    switch (status) {
    case ExtractionStatus::ok: return u8("ok");
    case ExtractionStatus::partial: return u8("partial");
    case ExtractionStatus::malformed: return u8("malformed");
    case ExtractionStatus::failed: return u8("failed");
    }
    return {};
}

QString MeetingSummarizer::verdictName(ReconcileVerdict verdict) {
    switch (verdict) {
    case ReconcileVerdict::applied: return u8("applied");
    case ReconcileVerdict::noJSON: return u8("noJSON");
    case ReconcileVerdict::unresolvedRow: return u8("unresolvedRow");
    case ReconcileVerdict::emptiedList: return u8("emptiedList");
    }
    return {};
}

// ---- System prompts ----

const QString& MeetingSummarizer::partSystemPrompt() {
    // Built once and kept as a template; extractStructured fills {language} on a copy. The keys in
    // the shape line are the ones parseExtraction, parseItem and parseChange look up, so renaming
    // one here without changing the reader loses that field. The PREVIOUS CONTEXT wording matches
    // the heading partPrompt writes.
    static const QString text = joinLines({
        u8("You extract structured facts from ONE part of a meeting transcript. The transcript comes from speech "
           "recognition; a line may start with a speaker label such as \"S1:\" or \"S2:\"."),
        QString(),
        u8("Return ONLY one JSON object - no code fences, no text before or after it - in exactly this shape:"),
        u8("{\"action_items\": [{\"owner\": \"...\", \"task\": \"...\", \"evidence_quote\": \"...\"}], \"changes\": "
           "[{\"what\": \"...\", \"evidence_quote\": \"...\"}], \"speakers\": {\"S1\": \"...\"}, \"decisions\": "
           "[\"...\"], \"key_facts\": [\"...\"], \"summary\": \"...\"}"),
        QString(),
        u8("action_items - tasks that were actually agreed or assigned IN THIS PART:"),
        u8("- Include an item only if someone commits to doing something (\"I'll send ...\", \"we deliver ...\") or "
           "is asked or assigned to do something and the assignment stands (\"Anna, please check ...\", \"Martin "
           "takes care of the schedule\")."),
        u8("- owner: the responsible person exactly as spoken (a name). When a speaker commits in the first person "
           "(\"I\", \"ich\", \"je\", \"yo\", \"io\", \"ik\" ...) and no name was said for that speaker, the owner is "
           "the speaker label of that line (e.g. \"S2\"). For a \"we\" commitment use the speaker label of that line "
           "as well. Never invent a name."),
        u8("- task: what will be done, as a short phrase in the meeting's language, including the deadline exactly "
           "as it was said (e.g. \"Angebot bis Freitag schicken\"). Add no details that were not said."),
        u8("- evidence_quote: the shortest verbatim quote (at most 20 words) from THIS PART that shows the "
           "commitment or the assignment."),
        u8("- NOT action items: tasks that were cancelled, withdrawn or taken back later in this part; ideas, "
           "suggestions and open questions nobody took on; moderation or agenda steps inside the meeting (\"let's "
           "move on to ...\"); questions that were answered on the spot; events, periods or deadlines without a "
           "responsible person; explanations or definitions of terms; anything about the recording, the "
           "transcript, the microphone or these notes themselves."),
        u8("- A task that is mentioned several times is listed once."),
        QString(),
        u8("changes - things said IN THIS PART that change a task that may have been agreed EARLIER in the meeting: "
           "a task is cancelled or withdrawn, handed to someone else, gets a new deadline, or was already done. One "
           "short sentence each, naming the task and the change, with the shortest verbatim evidence_quote (at most "
           "20 words). Empty list if there are none."),
        QString(),
        u8("speakers - speaker labels whose name becomes clear IN THIS PART, as {\"S2\": \"Jorik\"}: only when a "
           "speaker states their own name, or is addressed by name and answers as that person in the next line. "
           "Never guess. Empty object if nothing is clear."),
        QString(),
        u8("decisions - what the group decided in this part, one short sentence each."),
        u8("key_facts - important facts stated in this part (numbers, amounts, dates, names), one short sentence "
           "each, numbers exactly as said."),
        u8("summary - 2 to 4 sentences about what this part was about."),
        QString(),
        u8("Rules:"),
        u8("- Report only what is said in THIS PART. The PREVIOUS CONTEXT is only there to resolve who \"I\", "
           "\"he\", \"she\" or \"this\" refers to - never extract anything from it."),
        u8("- Never merge facts from different sentences. Keep tense and modality: planned stays planned, a promise "
           "stays a promise."),
        u8("- Write every text value in {language}, the language of the meeting. Keep names, numbers and speaker "
           "labels unchanged."),
        u8("- Use empty lists when there is nothing to report."),
    });
    return text;
}

const QString& MeetingSummarizer::reconcileSystemPrompt() {
    // The model is asked to answer with candidate indexes, so a row can be traced back to an
    // extracted task and a new task has no index to use. reconcileTasks fills in {language}.
    static const QString text = joinLines({
        u8("You clean up the task list of ONE meeting. You get the candidate action items that were extracted part "
           "by part, in meeting order, then the changes reported later in the meeting, then the speaker names that "
           "were found."),
        QString(),
        u8("Return ONLY one JSON object - no code fences, no text before or after it - in exactly this shape:"),
        u8("{\"items\": [{\"index\": 0, \"owner\": \"...\", \"task\": \"...\"}]}"),
        u8("List the candidates that are still open tasks after the meeting, in their original order, each with its "
           "candidate index."),
        QString(),
        u8("Rules:"),
        u8("- Drop a candidate when a later change cancels or withdraws it, or when it was already done during the "
           "meeting."),
        u8("- When a later change moves the deadline or hands the task to someone else, keep the candidate and "
           "update the deadline or the owner exactly as the change says."),
        u8("- Duplicates: the same task listed twice (also once with a name and once with a speaker label) is kept "
           "once, preferably with the name."),
        u8("- Drop candidates that are not tasks for after the meeting: moderation or agenda steps inside the "
           "meeting, questions answered on the spot, decisions nobody has to act on, statements of fact."),
        u8("- owner: replace a speaker label (S1, S2, ...) by a name only when SPEAKER NAMES maps that label; "
           "otherwise keep the owner as it is. Never invent a name."),
        u8("- task: keep the candidate's wording; change it only to apply a later change. Never add details and "
           "never add a task that is not in the candidate list."),
        u8("- Write every text value in {language}. When in doubt, keep the candidate unchanged."),
    });
    return text;
}

const QString& MeetingSummarizer::recapSystemPrompt() {
    // Has two placeholders, {faithfulness_rules} and {language}, which recap fills on a copy.
    // Unlike the other two prompts it asks for plain text, so recap trims the answer and parses
    // nothing.
    static const QString text = joinLines({
        u8("You write the recap of meeting notes. You are given short summaries of consecutive parts of ONE "
           "meeting, in order, followed by the decisions that were made."),
        u8("Write the recap: a short chronological account of what happened and what was decided, as a few "
           "sentences. For a lecture or talk, outline the topics covered in the order they were taught."),
        u8("Do NOT list tasks or action items - they are reported separately. Do NOT invent information and do NOT "
           "infer anything that was not said. Keep numbers, amounts and dates verbatim."),
        u8("{faithfulness_rules}"),
        u8("Never output speaker tags such as \"(S1)\", \"[S2]\" or \"S1:\" - use the person's name if it was said, "
           "otherwise \"a participant\"."),
        u8("Output ONLY the recap text: no heading, no preamble, no bullet list, no closing remarks."),
        u8("Write the entire recap in {language}."),
    });
    return text;
}

// ---- Route tests ----

bool MeetingSummarizer::notesLanguageDiffers(const std::optional<QString>& notes,
                                             const std::optional<QString>& spoken) {
    // True needs two known languages. With either one missing, empty or, for the spoken one, set
    // to auto, the answer is false, so unknown does not count as different. This is not the
    // opposite of notesLanguageMatchesSpoken, which can also be false for such input.
    if (!notes || !spoken) return false;
    const QString n = norm(*notes);
    const QString s = norm(*spoken);
    if (n.isEmpty() || s.isEmpty() || s == u8("auto")) return false;
    return !LanguageMismatchDetector::equivalentCodes(n).contains(s);
}

bool MeetingSummarizer::notesLanguageMatchesSpoken(const std::optional<QString>& notes,
                                                   const std::optional<QString>& spoken, const QString& transcript,
                                                   const LanguageMismatchDetector::Recognizer& recognizer) {
    const QString n = notes ? norm(*notes) : QString();
    // Without a set notes language there is nothing that could differ, so the answer is true
    // before the spoken language is looked at.
    if (n.isEmpty()) return true;
    QString s = spoken ? norm(*spoken) : QString();
    if (s.isEmpty() || s == u8("auto")) {
        // The transcript is examined when the spoken language is missing or auto. If detection
        // finds nothing either, the result is false: a match has to be shown, not assumed.
        const auto detected = LanguageMismatchDetector::detectTextLanguage(transcript, recognizer);
        s = detected ? detected->first : QString();
    }
    if (s.isEmpty()) return false;
    return s == n || LanguageMismatchDetector::equivalentCodes(n).contains(s);
}

bool MeetingSummarizer::isBuiltInMeetingPrompt(const std::optional<QString>& prompt) {
    if (!prompt) return false;
    // Compares the text, not an id, so a prompt edited by even one inner character no longer
    // counts; white space at the ends is ignored. The first format with this id decides.
    for (const OutputFormat& f : OutputFormat::builtIns())
        if (f.id == u8("meeting")) return prompt->trimmed() == f.prompt.trimmed();
    return false;
}

// ---- The run ----

QCoro::Task<void> MeetingSummarizer::report(ExtractProgress progress) {
    // backHome runs after the callback and also when none is set, so a caller goes on from the
    // same place either way.
    if (onExtractProgress) co_await onExtractProgress(progress);
    co_await backHome();
}

QCoro::Task<QString> MeetingSummarizer::partCall(std::shared_ptr<LLMEngineProtocol> engine, QString userText,
                                                 QString systemPrompt, int maxTokens,
                                                 CancellationToken cancellation) {
    // One limit, extractCallTimeout, applies to each extraction, tidying and recap call. Errors
    // are not caught here; the callers do that, since each has its own fallback.
    return timedCall(std::move(engine), std::move(userText), std::move(systemPrompt), maxTokens, extractCallTimeout,
                     std::move(cancellation));
}

QCoro::Task<MeetingSummary> MeetingSummarizer::extractStructured(QString transcript, QString languageName,
                                                                 std::shared_ptr<LLMEngineProtocol> engine,
                                                                 bool checkEvidence,
                                                                 CancellationToken cancellation) {
    // The lambda refers to locals by reference, which is valid because the coroutine awaits
    // onWorker and its frame, with the by-value parameters, lives on meanwhile. The later worker
    // lambdas follow the same pattern, so none may be started without awaiting it.
    const auto chunk = [&] { return chunkWords(transcript); };
    const QStringList parts = co_await onWorker(chunk);
    const int total = int(parts.size());
    log().info("📝 MeetingSummarizer: extracting from {} part(s)", total);
    if (!checkEvidence)
        log().info("📝 MeetingSummarizer: evidence check skipped — notes language not known to be the spoken one");
    const QString partSystem = QString(partSystemPrompt()).replace(u8("{language}"), languageName);

    QString previousContext;
    // Counts parts that failed, gave no JSON or came back incomplete, each once; it ends up in
    // droppedChunks even if some of their tasks were kept.
    int incompleteParts = 0;
    QList<Extraction> extractions;
    for (int n = 1; n <= total; ++n) {
        const QString& p = parts[n - 1];
        // Checked before each part so that no further call starts after a cancel.
        if (cancellation.isCancelled()) throw CancellationError();
        co_await report(ExtractProgress::readingPart(n, total));
        const QString userText = partPrompt(p, previousContext, n, total);
        std::optional<QString> answer;
        // An exception leaves answer empty. The handler does nothing itself because co_await is
        // not allowed inside a handler, so backHome and the decision between cancel and failure
        // come after it.
        try {
            answer = co_await partCall(engine, userText, partSystem, 1024, cancellation);
        } catch (...) {
        }
        co_await backHome();
        if (!answer) {
            // A cancelled call can also end without an answer, so the token is asked first;
            // otherwise a cancel would be logged and counted as a failed part.
            if (cancellation.isCancelled()) throw CancellationError();
            ++incompleteParts;
            log().error("📝 MeetingSummarizer: part {}/{} failed — skipping", n, total);
        } else {
            std::pair<Extraction, ExtractionStatus> parsed = parseExtraction(*answer, n);
            // References into parsed, not copies: when the second answer replaces parsed below,
            // extraction and status show the new values.
            Extraction& extraction = parsed.first;
            ExtractionStatus& status = parsed.second;
            // partial means that single tasks were salvaged from an answer without a usable outer
            // object, which is typical of one that hit the token limit. One more try gets 2048
            // tokens instead of 1024.
            if (status == ExtractionStatus::partial) {
                log().info("📝 MeetingSummarizer: part {} was cut off — asking again with {}× the budget", n, 2);
                std::optional<QString> again;
                try {
                    again = co_await partCall(engine, userText, partSystem, 2048, cancellation);
                } catch (...) {
                }
                co_await backHome();
                if (again) {
                    std::pair<Extraction, ExtractionStatus> second = parseExtraction(*again, n);
                    // The second answer replaces the first whole, even if it is again partial; the
                    // two are not merged. If it failed or the call gave nothing, the first result
                    // and its partial status stay.
                    if (second.second != ExtractionStatus::failed) parsed = std::move(second);
                } else if (cancellation.isCancelled()) {
                    throw CancellationError();
                }
            }
            if (checkEvidence) {
                // A copy, so that the worker's input is separate from the list being assigned and
                // the counts can be compared afterwards.
                const QList<ExtractedItem> before = extraction.actionItems;
                // The parameter checkEvidence hides the method of the same name, hence the
                // qualified call.
                const auto checkTasks = [&] { return MeetingSummarizer::checkEvidence(before, p, previousContext); };
                extraction.actionItems = co_await onWorker(checkTasks);
                if (extraction.actionItems != before)
                    log().info("📝 MeetingSummarizer: part {} evidence check kept {} of {} task(s)", n,
                               int(extraction.actionItems.size()), int(before.size()));
            }
            switch (status) {
            case ExtractionStatus::ok: extractions << extraction; break;
            // Such parts still contribute what was parsed, yet are counted, so a kept task does
            // not hide the gap.
            case ExtractionStatus::partial:
            case ExtractionStatus::malformed:
                extractions << extraction;
                ++incompleteParts;
                log().error("📝 MeetingSummarizer: part {}/{} incomplete ({}) — kept {} task(s), counted", n, total,
                            pub(statusName(status)), int(extraction.actionItems.size()));
                break;
            case ExtractionStatus::failed:
                ++incompleteParts;
                log().error("📝 MeetingSummarizer: part {}/{} answered without JSON — skipping", n, total);
                break;
            }
        }
        // Set after failed parts as well, because it comes from the transcript and not from the
        // answer. The next part thus gets the last 80 words of this one in either case.
        previousContext = MeetingSummarizer::lastWords(p, 80);
    }

    // Also reached when the transcript gave no parts; droppedChunks is then 0. The tidying and
    // recap calls are skipped.
    if (extractions.isEmpty()) {
        log().error("📝 MeetingSummarizer: no part could be extracted — empty summary");
        MeetingSummary empty;
        empty.droppedChunks = incompleteParts;
        co_return empty;
    }

    if (checkEvidence) {
        const auto reown = [&] {
            // The language is detected from the whole transcript, not from one part; if none is
            // found, postProcessPart receives nullopt.
            const auto detected = LanguageMismatchDetector::detectTextLanguage(transcript, recognizer);
            return postProcessPart(extractions, transcript, parts,
                                   detected ? std::optional<QString>(detected->first) : std::nullopt);
        };
        const QList<Extraction> reowned = co_await onWorker(reown);
        const QList<ExtractedItem> oldTasks = allTasks(extractions);
        const QList<ExtractedItem> newTasks = allTasks(reowned);
        int changed = 0;
        // Compares by position for the log line alone; the minimum keeps the index valid should
        // the lists differ in length.
        for (qsizetype i = 0; i < std::min(oldTasks.size(), newTasks.size()); ++i)
            if (oldTasks[i].owner != newTasks[i].owner) ++changed;
        if (changed > 0) log().info("📝 MeetingSummarizer: {} task(s) re-owned to the addressed participant", changed);
        extractions = reowned;
    }

    // Comes after the owner revision, so names and candidates are taken from the revised
    // extractions.
    const QMap<QString, QString> speakerNames = resolveSpeakerNames(extractions);
    const QList<ExtractedItem> candidates = dedupeCandidates(allTasks(extractions));
    QList<ExtractedItem> kept;
    // Starts true so that a meeting without candidate tasks, which skips reconcileTasks, is not
    // marked as unchecked.
    bool taskListChecked = true;
    if (!candidates.isEmpty()) {
        if (cancellation.isCancelled()) throw CancellationError();
        co_await report(ExtractProgress::tidyingTasks());
        const std::pair<QList<ExtractedItem>, bool> reconciled = co_await reconcileTasks(
            candidates, extractions, speakerNames, transcript, languageName, engine, cancellation);
        kept = reconciled.first;
        taskListChecked = reconciled.second;
    }
    // Merged once more after tidying, since replacing a label can make two rows alike: the owners
    // S2 and Jorik may both have become Jorik.
    const QList<ExtractedItem> tasks = mergeDuplicateTasks(kept);

    QStringList decisions, keyFacts, summaries;
    for (const Extraction& e : extractions) {
        decisions += e.decisions;
        keyFacts += e.keyFacts;
        if (!e.summary.isEmpty()) summaries << e.summary;
    }
    decisions = dedupeLines(decisions);
    keyFacts = dedupeLines(keyFacts);

    const std::pair<QString, bool> recapped = co_await recap(summaries, decisions, languageName, engine, cancellation);

    const auto assemble = [&] { return assembleExtractedNotes(recapped.first, decisions + keyFacts, tasks, transcript); };
    MeetingSummary result = co_await onWorker(assemble);
    result.droppedChunks = incompleteParts;
    // Any of three causes marks the result: one found while assembling, an unchecked task list, or
    // a recap that fell back to the part summaries.
    result.degradedReduce = result.degradedReduce || !taskListChecked || recapped.second;
    // A cause or reason set by the assembly is kept; the unchecked list is named only when neither
    // is there. Both fields are set together, with the message taken from the cause.
    if (!taskListChecked && !result.reduceGapCause && !result.failureReason) {
        result.reduceGapCause = ReduceGapCause::uncheckedTaskList();
        result.failureReason = result.reduceGapCause->userMessage();
    }
    co_return result;
}

QCoro::Task<std::pair<QList<MeetingSummarizer::ExtractedItem>, bool>> MeetingSummarizer::reconcileTasks(
    QList<ExtractedItem> candidates, QList<Extraction> extractions, QMap<QString, QString> speakerNames,
    QString transcript, QString languageName, std::shared_ptr<LLMEngineProtocol> engine,
    CancellationToken cancellation) {
    QList<ExtractedChange> changes;
    for (const Extraction& e : extractions) changes += e.changes;
    const QString userText = reconcilePrompt(candidates, changes, speakerNames);
    const QString system = QString(reconcileSystemPrompt()).replace(u8("{language}"), languageName);
    // The answer holds a row per kept candidate, so the token budget is derived from their number.
    const int maxTokens = reconcileTokens(int(candidates.size()));
    std::optional<QString> answer;
    try {
        answer = co_await partCall(engine, userText, system, maxTokens, cancellation);
    } catch (...) {
    }
    co_await backHome();
    const int count = int(candidates.size());
    if (!answer) {
        if (cancellation.isCancelled()) throw CancellationError();
        log().error("📝 MeetingSummarizer: reconcile failed — keeping all {} candidates", count);
        // The false tells extractStructured that the list was not checked. Returning the
        // candidates means a failed call leaves extra tasks rather than losing some.
        co_return std::pair{candidates, false};
    }
    const auto parse = [&] { return parseReconcileAnswer(*answer, candidates, changes, speakerNames, transcript); };
    const std::pair<QList<ExtractedItem>, ReconcileVerdict> parsed = co_await onWorker(parse);
    const QList<ExtractedItem>& list = parsed.first;
    const ReconcileVerdict verdict = parsed.second;
    // Any verdict but applied discards the model's list whole, including emptiedList, so a
    // rejected answer cannot remove tasks.
    if (verdict == ReconcileVerdict::applied) {
        log().info("📝 MeetingSummarizer: reconcile kept {} of {} candidates", int(list.size()), count);
        co_return std::pair{list, true};
    }
    log().error("📝 MeetingSummarizer: reconcile answer rejected ({}) — keeping all {} candidates",
                pub(verdictName(verdict)), count);
    co_return std::pair{candidates, false};
}

QCoro::Task<std::pair<QString, bool>> MeetingSummarizer::recap(QStringList summaries, QStringList decisions,
                                                               QString languageName,
                                                               std::shared_ptr<LLMEngineProtocol> engine,
                                                               CancellationToken cancellation) {
    const QString joined = summaries.join(QLatin1Char(' '));
    // With nothing to tell, no call is made. joined is then empty, and the true flag marks a recap
    // not written by the model.
    if (summaries.isEmpty() && decisions.isEmpty()) co_return std::pair{joined, true};
    if (cancellation.isCancelled()) throw CancellationError();
    co_await report(ExtractProgress::writingRecap());
    const QString userText = recapPrompt(summaries, decisions);
    // The language goes in first, so a {language} inside the text from statementRules would stay
    // as it is. Swapping the calls would change that.
    const QString system = QString(recapSystemPrompt())
                               .replace(u8("{language}"), languageName)
                               .replace(u8("{faithfulness_rules}"), statementRules());
    const int maxTokens = recapTokens(wordCount(userText));
    std::optional<QString> answer;
    try {
        answer = co_await partCall(engine, userText, system, maxTokens, cancellation);
    } catch (...) {
    }
    co_await backHome();
    if (!answer) {
        if (cancellation.isCancelled()) throw CancellationError();
        log().error("📝 MeetingSummarizer: recap failed — falling back to the part summaries");
        // The fallback is the part summaries joined with blanks; it is empty when there were
        // decisions but no summaries.
        co_return std::pair{joined, true};
    }
    const QString trimmed = answer->trimmed();
    if (trimmed.isEmpty()) co_return std::pair{joined, true};
    co_return std::pair{trimmed, false};
}

}  // namespace mb
