// The task list of the extracted parts: duplicates merged, the reconcile call's text and the
// reading of its answer, the recap text, and the notes assembled from it all.
#include "notes/MeetingSummarizer.h"

#include "notes/NotesText.h"
#include "platform/text/Graphemes.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace mb {

namespace {

// Works on the tasks and lines extracted from a meeting's parts. dedupeCandidates folds near
// copies under one owner. reconcilePrompt numbers candidates by list position and
// parseReconcileAnswer resolves rows by those numbers, so both need the same list in the same
// order. A row can adjust or drop a candidate but not add one, and an unusable answer gives the
// candidates back unchanged. mergeDuplicateTasks compares more loosely and can also join tasks of
// different owners. assembleExtractedNotes passes recap, notes and tasks through the text cleanup
// with one counter for removed figures.
constexpr auto u8 = &NotesText::u8;

// Figures and words under four characters are left out, so they can't make two tasks look alike:
// "Send 3 offers to Tom" gives "send" and "offers". mergeDuplicateTasks compares the figures
// separately through digitWords.
QSet<QString> keyWords(const QString& task) {
    QSet<QString> out;
    for (const QString& w : MeetingSummarizer::contentWords(task))
        if (!NotesText::containsNumber(w) && NotesText::characterCount(w) >= 4) out.insert(w);
    return out;
}

QSet<QString> digitWords(const QString& task) {
    QSet<QString> out;
    for (const QString& w : MeetingSummarizer::contentWords(task))
        if (NotesText::containsNumber(w)) out.insert(w);
    return out;
}

QSet<QString> symmetricDifference(const QSet<QString>& a, const QSet<QString>& b) {
    return (a - b) | (b - a);
}

// Ranks what an owner text tells: a name is worth more than a speaker label, and a label more than
// nothing. mergeDuplicateTasks chooses the owner by this.
enum class OwnerClass { none, label, name };

OwnerClass ownerClass(const QString& owner) {
    const QString key = MeetingSummarizer::nameKey(owner);
    if (key.isEmpty()) return OwnerClass::none;
    return MeetingSummarizer::isSpeakerLabel(key.toUpper()) ? OwnerClass::label : OwnerClass::name;
}

QString quotedEvidence(const QString& quote) {
    return quote.isEmpty() ? QString() : u8(" - \"") + quote + u8("\"");
}

bool isBlank(QChar c) { return c.isSpace(); }

}  // namespace

// ---- Word sets ----

QSet<QString> MeetingSummarizer::contentWords(QStringView text) {
    // Single characters are dropped unless they hold a number, because "5" can be what sets two
    // tasks apart.
    QSet<QString> out;
    for (const QString& w : lowercasedWords(text))
        if (NotesText::characterCount(w) >= 2 || NotesText::containsNumber(w)) out.insert(w);
    return out;
}

// Words that tell one task from another: those with a number, and capitalised ones after the first
// word, whose capital may only mark the sentence start. "Call Anna by 5" gives "anna" and "5". It
// needs the text in its original case, and lower-cases the result so that it compares with
// contentWords.
QSet<QString> MeetingSummarizer::markedWords(QStringView text) {
    QSet<QString> out;
    const QStringList words = NotesText::words(text);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        // Reads a whole code point, so a letter stored as a surrogate pair is tested correctly; an
        // empty word gives 0.
        const char32_t first = QStringView(w).toUcs4().value(0);
        if (NotesText::containsNumber(w) || (i > 0 && QChar::isUpper(first))) out.insert(NotesText::lowerCased(w));
    }
    return out;
}

double MeetingSummarizer::jaccard(const QSet<QString>& a, const QSet<QString>& b) {
    const QSet<QString> u = a | b;
    // Two empty sets count as equal, which also avoids dividing by zero.
    if (u.isEmpty()) return 1.0;
    return double((a & b).size()) / double(u.size());
}

// Compared from left to right: number of content words, then whether a figure is present, then the
// length of task and quote. Callers replace only on a strictly greater rank, so a tie keeps the
// earlier item.
std::tuple<int, bool, int, int> MeetingSummarizer::candidateRank(const ExtractedItem& item) {
    return {int(contentWords(item.task).size()), NotesText::containsNumber(item.task), Graphemes::count(item.task),
            Graphemes::count(item.evidenceQuote)};
}

// If two tasks differ by one of these words they may mean the opposite, so neither merge treats
// them as duplicates. Entries are compared with lower-cased words.
const QSet<QString>& MeetingSummarizer::negationWords() {
    static const QSet<QString> s = NotesText::wordSet(
        "nicht nichts nie niemals kein keine keinen keinem keiner keines not no never cannot don dont doesn doesnt "
        "didn didnt won wont pas jamais aucun aucune nunca ningún ninguno ninguna non nessuno nessuna nessun niet "
        "geen nooit não nenhum nenhuma nigdy inte ikke aldrig ingen");
    return s;
}

// Reads a whole number given as a JSON number or as a string such as "3". Fractions, other text
// and values out of range give nullopt, which parseReconcileAnswer treats as an unresolved row.
std::optional<qint64> MeetingSummarizer::intValue(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bounds are checked before the cast, because converting a double outside the range of
        // qint64 is undefined. NaN fails the first comparison, as it is unequal to itself.
        if (d != std::floor(d) || d < -9.0e18 || d > 9.0e18) return std::nullopt;
        return qint64(d);
    }
    if (!value.isString()) return std::nullopt;
    const QString s = value.toString().trimmed();
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (i == s.size()) return std::nullopt;
    for (qsizetype j = i; j < s.size(); ++j)
        if (s[j] < u'0' || s[j] > u'9') return std::nullopt;
    bool ok = false;
    // A plus sign is cut off and a minus left for the conversion. Too many digits pass the loop
    // above but make ok false.
    const qint64 v = QStringView(s).mid(s[0] == u'+' ? 1 : 0).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// ---- Candidates ----

QList<MeetingSummarizer::ExtractedItem> MeetingSummarizer::dedupeCandidates(const QList<ExtractedItem>& items) {
    // Compares each item with those already kept and stops at the first duplicate. "send the
    // offer" and "send the new offer" share 3 of 4 words (0.75) and differ by a plain word, so
    // they merge, and the second wins with 4 content words against 3.
    QList<ExtractedItem> kept;
    for (const ExtractedItem& item : items) {
        const QSet<QString> words = contentWords(item.task);
        const QSet<QString> marked = markedWords(item.task);
        const QString owner = nameKey(item.owner);
        qsizetype duplicate = -1;
        for (qsizetype i = 0; i < kept.size() && duplicate < 0; ++i) {
            const ExtractedItem& k = kept[i];
            if (nameKey(k.owner) != owner) continue;
            const QSet<QString> other = contentWords(k.task);
            // One task's words must all occur in the other. Two tasks that each add something of
            // their own stay apart, however much they share.
            if (!words.contains(other) && !other.contains(words)) continue;
            const QSet<QString> u = words | other;
            if (!u.isEmpty() && double((words & other).size()) < 0.6 * double(u.size())) continue;
            const QSet<QString> otherMarked = markedWords(k.task);
            const QSet<QString> difference = symmetricDifference(words, other);
            // A name, figure or negation found in just one of the two makes them different tasks,
            // even when the overlap is high.
            if (std::any_of(difference.begin(), difference.end(), [&](const QString& w) {
                    return marked.contains(w) || otherMarked.contains(w) || negationWords().contains(w);
                }))
                continue;
            duplicate = i;
        }
        // The better item replaces the kept one in its place, so the list keeps the order of first
        // appearance and later items are compared with the winner's wording.
        if (duplicate < 0) kept << item;
        else if (candidateRank(item) > candidateRank(kept[duplicate])) kept[duplicate] = item;
    }
    return kept;
}

QString MeetingSummarizer::reconcilePrompt(const QList<ExtractedItem>& candidates,
                                           const QList<ExtractedChange>& changes,
                                           const QMap<QString, QString>& speakerNames) {
    QStringList lines{u8("CANDIDATE ACTION ITEMS, in meeting order:")};
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ExtractedItem& c = candidates[i];
        // The index counts from 0 and is the number that parseReconcileAnswer looks up. Both
        // placeholders are filled before task and quote are appended, so a "%1" inside those is
        // not taken for one.
        lines << u8("[%1] (part %2) ").arg(i).arg(c.part) + (c.owner.isEmpty() ? u8("?") : c.owner) + u8(": ") +
                     c.task + quotedEvidence(c.evidenceQuote);
    }
    lines << QString() << u8("CHANGES REPORTED LATER, in meeting order:");
    if (changes.isEmpty()) lines << u8("(none)");
    for (const ExtractedChange& c : changes)
        lines << u8("- (part %1) ").arg(c.part) + c.what + quotedEvidence(c.evidenceQuote);
    lines << QString() << u8("SPEAKER NAMES:");
    if (speakerNames.isEmpty()) lines << u8("(none)");
    for (auto it = speakerNames.constBegin(); it != speakerNames.constEnd(); ++it)
        lines << it.key() + u8(" = ") + it.value();
    return lines.join(QLatin1Char('\n'));
}

// Mends one kind of damage: an object whose final brace is missing, such as
// {"items":[{"index":0}]. The text must end with the closing square bracket; an answer cut inside
// a row is refused, not completed by guesswork.
std::optional<QJsonArray> MeetingSummarizer::repairCutReconcileAnswer(const QString& answer) {
    const QString text = stripFences(answer.trimmed()).trimmed();
    if (text.isEmpty() || text.front() != u'{' || text.back() != u']') return std::nullopt;
    QList<QChar> stack;
    bool inString = false;
    bool escaped = false;
    QChar previous;
    for (const QChar c : text) {
        if (inString) {
            // Brackets inside strings must not reach the stack, and an escaped quote must not end
            // the string.
            if (escaped) escaped = false;
            else if (c == u'\\') escaped = true;
            else if (c == u'"') {
                inString = false;
                previous = u'"';
            }
            continue;
        }
        if (isBlank(c)) continue;
        if (c == u'"') {
            inString = true;
        } else if (c == u'{' || c == u'[') {
            stack << c;
        } else if (c == u'}' || c == u']') {
            const QChar partner = c == u'}' ? u'{' : u'[';
            // A comma straight before a closing bracket, or a bracket closing the wrong partner,
            // means damage that one added brace can't mend.
            if (previous == u',' || stack.isEmpty() || stack.back() != partner) return std::nullopt;
            stack.removeLast();
        }
        previous = c;
    }
    // Exactly the outer brace may still be open, since one brace is all that gets added.
    if (inString || escaped || stack.size() != 1 || stack.front() != u'{') return std::nullopt;
    const auto object = parseJSONObject(text + u8("}"));
    if (!object) return std::nullopt;
    const QJsonValue items = object->value(u8("items"));
    if (!items.isArray()) return std::nullopt;
    return items.toArray();
}

// Accepts a new owner on one of two grounds. Either speakerNames maps the candidate's own label to
// exactly that name, or the name is known from the speakers or the transcript and a reported
// change both mentions it and shares enough words with the task. Keys of speakerNames must be
// upper-case labels to be found.
bool MeetingSummarizer::ownerChangeIsSupported(const ExtractedItem& candidate, const QString& proposedOwner,
                                               const QList<ExtractedChange>& changes,
                                               const QMap<QString, QString>& speakerNames,
                                               const QString& transcript) {
    const QString label = nameKey(candidate.owner).toUpper();
    if (isSpeakerLabel(label) && speakerNames.contains(label) && speakerNames.value(label) == proposedOwner)
        return true;
    const QString proposed = NotesText::lowerCased(proposedOwner);
    // Word boundaries keep "Ann" from being found inside "Anna".
    const auto pattern = IcuRegex::compile(u8("\\b") + IcuRegex::quoted(proposed) + u8("\\b"),
                                           IcuRegex::caseInsensitive | IcuRegex::multiline);
    if (!pattern) return false;
    bool isSpeakerName = false;
    for (const QString& name : speakerNames)
        if (NotesText::lowerCased(name) == proposed) isSpeakerName = true;
    if (!isSpeakerName && !pattern->find(NotesText::lowerCased(transcript))) return false;
    const QSet<QString> taskWords = contentWords(candidate.task);
    // Without this, 0 shared words would satisfy 0.4 times 0 below and any change naming the
    // person would count.
    if (taskWords.isEmpty()) return false;
    for (const ExtractedChange& change : changes) {
        const QSet<QString> words = contentWords(change.what);
        // For a task of five content words, two of them must occur in the change.
        if (double((words & taskWords).size()) >= 0.4 * double(taskWords.size()) &&
            pattern->find(NotesText::lowerCased(change.what)))
            return true;
    }
    return false;
}

// One row that is no object or has no valid index rejects the whole answer and returns the
// candidates. Otherwise the answer's row order becomes the list's order, and a candidate that no
// row mentions is dropped.
std::pair<QList<MeetingSummarizer::ExtractedItem>, MeetingSummarizer::ReconcileVerdict>
MeetingSummarizer::parseReconcileAnswer(const QString& answer, const QList<ExtractedItem>& candidates,
                                        const QList<ExtractedChange>& changes,
                                        const QMap<QString, QString>& speakerNames, const QString& transcript) {
    std::optional<QJsonArray> rows;
    if (const auto object = findJSONObject(answer); object && object->value(u8("items")).isArray())
        rows = object->value(u8("items")).toArray();
    else
        rows = repairCutReconcileAnswer(answer);
    if (!rows) return {candidates, ReconcileVerdict::noJSON};

    QList<ExtractedItem> out;
    QSet<qint64> used;
    for (const QJsonValue& row : *rows) {
        if (!row.isObject()) return {candidates, ReconcileVerdict::unresolvedRow};
        const QJsonObject o = row.toObject();
        const auto index = intValue(o.value(u8("index")));
        if (!index || *index < 0 || *index >= candidates.size()) return {candidates, ReconcileVerdict::unresolvedRow};
        // A repeated index is skipped, so the first row for a candidate decides.
        if (used.contains(*index)) continue;
        used.insert(*index);
        const ExtractedItem& candidate = candidates[*index];
        // Starting from the candidate keeps its quote and part, whatever the row says about them.
        ExtractedItem item = candidate;
        const QString rowTask = stringValue(o.value(u8("task")));
        // The new wording must overlap with the old: 2 shared of 4 words in total (0.5) passes, 1
        // of 4 does not. A row failing this can't change the owner either, as it may be about
        // another task.
        if (!rowTask.isEmpty() && jaccard(contentWords(rowTask), contentWords(candidate.task)) >= 0.4) {
            item.task = rowTask;
            const QString rowOwner = stringValue(o.value(u8("owner")));
            if (!rowOwner.isEmpty() && rowOwner != candidate.owner &&
                ownerChangeIsSupported(candidate, rowOwner, changes, speakerNames, transcript))
                item.owner = rowOwner;
        }
        out << item;
    }
    // An answer that drops everything is treated as a failure and not as an instruction.
    if (out.isEmpty() && !candidates.isEmpty()) return {candidates, ReconcileVerdict::emptiedList};
    return {out, ReconcileVerdict::applied};
}

// ---- Decisions, facts and recap ----

QStringList MeetingSummarizer::dedupeLines(const QStringList& lines) {
    // Lines with the same words in the same order count as equal whatever their case. The first
    // wording stays, and lines without words are dropped.
    QStringList out;
    QSet<QString> seen;
    for (const QString& line : lines) {
        const QString key = lowercasedWords(line).join(QLatin1Char(' '));
        if (key.isEmpty() || seen.contains(key)) continue;
        seen.insert(key);
        out << line;
    }
    return out;
}

QString MeetingSummarizer::recapPrompt(const QStringList& summaries, const QStringList& decisions) {
    QStringList summaryLines, decisionLines;
    for (qsizetype i = 0; i < summaries.size(); ++i) summaryLines << u8("%1. ").arg(i + 1) + summaries[i];
    for (const QString& d : decisions) decisionLines << u8("- ") + d;
    const QString summaryBlock = summaryLines.isEmpty() ? u8("(none)") : summaryLines.join(QLatin1Char('\n'));
    const QString decisionBlock = decisionLines.isEmpty() ? u8("(none)") : decisionLines.join(QLatin1Char('\n'));
    return u8("PART SUMMARIES, in order:\n") + summaryBlock + u8("\n\nDECISIONS:\n") + decisionBlock;
}

QStringList MeetingSummarizer::polishLines(const QStringList& lines, const QString& transcript, int& droppedLines) {
    QStringList joined;
    for (const QString& entry : lines) {
        // An entry is folded into one line, because the joined text is read back as a list with
        // one bullet per entry. Removing empty pieces avoids double blanks.
        QStringList pieces = NotesText::splitLines(entry);
        pieces.removeAll(QString());
        joined << u8("- ") + pieces.join(QLatin1Char(' '));
    }
    QString text = joined.join(QLatin1Char('\n'));
    text = rewriteSpeakerTags(text, transcript);
    text = stripBracketNotes(text, transcript);
    text = stripUnsupportedReasons(text, transcript);
    text = stripUnsupportedFigures(text, transcript, droppedLines, std::nullopt);
    return parseListSection(text);
}

// ---- Assembly ----

QList<MeetingSummarizer::ExtractedItem> MeetingSummarizer::mergeDuplicateTasks(const QList<ExtractedItem>& tasks) {
    // Similarity is judged on the long words, while negations and figures can each veto a merge.
    // Each task is merged into the first match found in the output.
    QList<ExtractedItem> out;
    for (const ExtractedItem& c : tasks) {
        const QSet<QString> ck = keyWords(c.task);
        const QSet<QString> cc = contentWords(c.task);
        const QSet<QString> cd = digitWords(c.task);
        const QString cOwner = nameKey(c.owner);
        qsizetype duplicate = -1;
        for (qsizetype i = 0; i < out.size() && duplicate < 0; ++i) {
            const ExtractedItem& e = out[i];
            const QSet<QString> ek = keyWords(e.task);
            const qsizetype shared = (ck & ek).size();
            // Also covers two empty sets, so the division below never has a zero divisor.
            if (shared == 0) continue;
            if (double(shared) / double((ck | ek).size()) < 0.4) continue;
            const QSet<QString> difference = symmetricDifference(contentWords(e.task), cc);
            if (std::any_of(difference.begin(), difference.end(),
                            [](const QString& w) { return negationWords().contains(w); }))
                continue;
            const QSet<QString> ed = digitWords(e.task);
            // Under one owner a figure may be missing on one side, but 5 against 6 keeps tasks
            // apart. Under different owners both must carry the same figures, and at least one.
            if (nameKey(e.owner) == cOwner) {
                if (!cd.contains(ed) && !ed.contains(cd)) continue;
            } else if (ed.isEmpty() || ed != cd) {
                continue;
            }
            duplicate = i;
        }
        if (duplicate < 0) {
            out << c;
            continue;
        }
        ExtractedItem& e = out[duplicate];
        const ExtractedItem& winner = candidateRank(c) > candidateRank(e) ? c : e;
        const OwnerClass eClass = ownerClass(e.owner);
        const OwnerClass cClass = ownerClass(c.owner);
        // The owner is chosen apart from the wording: a label yields to a name and an empty owner
        // to either. Between two names the earlier stays, even if the later task's text wins.
        const bool takeOwner = (eClass == OwnerClass::none && cClass != OwnerClass::none) ||
                               (eClass == OwnerClass::label && cClass == OwnerClass::name);
        // Built as a copy because winner may refer to e itself; e is overwritten once all fields
        // have been read.
        ExtractedItem merged = e;
        merged.task = winner.task;
        merged.evidenceQuote = winner.evidenceQuote;
        merged.part = winner.part;
        if (takeOwner) merged.owner = c.owner;
        e = merged;
    }
    return out;
}

MeetingSummary MeetingSummarizer::assembleExtractedNotes(const QString& recap, const QStringList& notes,
                                                         const QList<ExtractedItem>& tasks, const QString& transcript) {
    int figures = 0;
    QString summary = rewriteSpeakerTags(recap, transcript);
    summary = stripBracketNotes(summary, transcript);
    summary = stripUnsupportedReasons(summary, transcript);
    summary = stripUnsupportedFigures(summary, transcript, figures, std::nullopt);

    MeetingSummary result;
    result.summary = summary.trimmed();
    result.notes = polishLines(notes, transcript, figures);
    QStringList taskLines;
    // The owner goes in front before polishing, so it passes through the same cleanup as the task
    // text.
    for (const ExtractedItem& t : tasks) taskLines << (t.owner.isEmpty() ? t.task : t.owner + u8(": ") + t.task);
    result.actionItems = polishLines(taskLines, transcript, figures);
    if (figures > 0) {
        result.degradedReduce = true;
        result.reduceGapCause = ReduceGapCause::unsupportedFigures(figures);
        result.failureReason = result.reduceGapCause->userMessage();
    }
    return result;
}

}  // namespace mb
