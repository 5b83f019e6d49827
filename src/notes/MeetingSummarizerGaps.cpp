// Gaps of finished notes: a recap and nothing else, or no tasks although the recording
// states one with an owner and a deadline.
#include "notes/MeetingSummarizer.h"

#include "notes/NotesText.h"

#include <QCoreApplication>

namespace mb {

namespace {

// Flags a finished summary as degraded when it looks too thin for its recording. Control enters at
// checkSummaryGaps, which looks at the summary's own fields and then, if there are no tasks, has
// the transcript cut into sentences. A sentence counts as an owned task when it has a deadline
// phrase or date word and also names an owner in a sentence that is not past tense. The word sets
// are matched against lowercased pieces, and the regexes run on the sentence as written. Sets and
// compiled patterns are built once, on first use.
constexpr auto u8 = &NotesText::u8;
constexpr auto wordSet = &NotesText::wordSet;

const QSet<QString>& deadlineWords() {
    static const QSet<QString> words = wordSet("bis spätestens spaetestens until by till deadline frist fristende");
    return words;
}
const QSet<QString>& timeUnitWords() {
    static const QSet<QString> words = wordSet("uhr clock am pm a.m p.m");
    return words;
}
const QSet<QString>& nonTaskWords() {
    static const QSet<QString> words = wordSet(
        "uns sich einander ourselves treffen treffe trefft meet meets krank sick ill urlaub vacation holiday");
    return words;
}
const QSet<QString>& vagueDateWords() {
    static const QSet<QString> words = wordSet("ende anfang mitte");
    return words;
}
const QSet<QString>& nameArticleWords() {
    static const QSet<QString> words = wordSet(
        "der die das den dem des ein eine einen einem einer eines am im vom zum zur beim ans ins unser unsere "
        "unseren the a an our");
    return words;
}

// Strips periods at both ends and keeps inner ones: "15." becomes "15", "a.m." becomes "a.m", and
// "..." becomes empty, so callers must cope with an empty result.
QString bare(const QString& piece) {
    qsizetype from = 0, to = piece.size();
    while (from < to && piece[from] == u'.') ++from;
    while (to > from && piece[to - 1] == u'.') --to;
    return piece.sliced(from, to - from);
}

std::optional<IcuRegex> gapPattern(const char* pattern) {
    return IcuRegex::compile(u8(pattern), IcuRegex::caseInsensitive | IcuRegex::multiline);
}

// A pattern that is absent finds nothing, so callers need no check of their own.
bool patternFinds(const std::optional<IcuRegex>& pattern, QStringView text) { return pattern && pattern->find(text); }

const char* const firstPersonPattern = R"re(\b(?i:ich|wir|we)\b|\bI\b)re";
const char* const germanPastAuxiliaryPattern = R"re(\b(?i:habe|hast|hat|hatte|haben|hatten|bin|war|warst|waren)\b)re";
const char* const germanParticiplePattern = R"re(\b(?i:ge\w+(t|en))\b)re";
// Allows up to two words between the auxiliary and the participle. The excluded words only look
// like participles ("we have seven"), and the final lookahead rejects obligations such as "have
// got to".
const char* const englishPastPattern =
    R"re(\b(?i:had|has|have|was|were|did)\b(?:\s+\w+){0,2}?\s+)re"
    R"re((?i:(?!(?:then|even|open|seven|ten|often|when|between|eleven|need|indeed|red|bed)\b)\w+(?:ed|en)|)re"
    R"re(sent|built|kept|left|made|done|gone|told|said|paid|met|put|set|got)\b(?!\s+to\b))re";

}  // namespace

MeetingSummary MeetingSummarizer::checkSummaryGaps(MeetingSummary s, const QString& transcript,
                                                   const PersonalNameTagger& tagger) {
    // A summary already marked as degraded keeps its flags and its reason.
    if (s.degradedToRaw || s.degradedReduce) return s;
    const auto mark = [&s](ReduceGapCause cause) {
        s.degradedReduce = true;
        // The flag is set in either case, but a reason recorded earlier is not overwritten.
        if (!s.failureReason && !s.reduceGapCause) {
            s.failureReason = cause.userMessage();
            s.reduceGapCause = cause;
        }
    };
    if (s.notes.isEmpty() && s.actionItems.isEmpty() && !s.summary.isEmpty()) {
        mark(ReduceGapCause::recapOnly());
    } else if (s.actionItems.isEmpty() && transcriptStatesOwnedTask(transcript, tagger)) {
        mark(ReduceGapCause::missingActionItems());
    }
    return s;
}

bool MeetingSummarizer::transcriptStatesOwnedTask(const QString& transcript, const PersonalNameTagger& tagger) {
    QStringList sentences;
    qsizetype from = 0;
    const auto take = [&](qsizetype to) {
        QStringView piece = QStringView(transcript).sliced(from, to - from);
        while (!piece.isEmpty() && (piece.front() == u' ' || piece.front() == u'\t')) piece = piece.sliced(1);
        while (!piece.isEmpty() && (piece.back() == u' ' || piece.back() == u'\t')) piece.chop(1);
        // Runs of delimiters such as "..." or a line break after a period leave empty pieces,
        // which must not become sentences.
        if (piece.isEmpty()) return;
        // "bis zum 3" and "März" were one sentence before the split at the period.
        const bool afterNumber = !sentences.isEmpty() && !sentences.last().isEmpty() && sentences.last().back().isNumber();
        if (afterNumber) sentences.last() += QStringLiteral(". ") + piece.toString();
        else sentences << piece.toString();
    };
    for (qsizetype i = 0; i < transcript.size(); ++i) {
        const QChar c = transcript[i];
        if (c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u'\n' || c == u'\r') {
            take(i);
            from = i + 1;
        }
    }
    // The last sentence may have no closing mark. If the text ends with one, the piece is empty
    // and is dropped.
    take(transcript.size());
    for (const QString& sentence : sentences) {
        // Both halves must occur in the same sentence; a date in one and a name in the next prove
        // nothing.
        if ((hasDeadlinePhrase(sentence) || hasDateWord(sentence)) && namesOwner(sentence, tagger)) return true;
    }
    return false;
}

QStringList MeetingSummarizer::sentencePieces(QStringView sentence) {
    const QString lowered = NotesText::lowerCased(sentence);
    QStringList out;
    QString piece;
    for (QChar c : lowered) {
        // The period stays inside a piece so that dates like "15.03." survive as one; bare trims
        // it later.
        if (c.isLetterOrNumber() || QStringView(u".äöüßéè").contains(c)) {
            piece += c;
        } else if (!piece.isEmpty()) {
            out << piece;
            piece.clear();
        }
    }
    if (!piece.isEmpty()) out << piece;
    return out;
}

bool MeetingSummarizer::hasDeadlinePhrase(QStringView sentence) {
    const QStringList pieces = sentencePieces(sentence);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (!deadlineWords().contains(bare(pieces[i])) && !deadlineWords().contains(pieces[i])) continue;
        // Looks at no more than three pieces after the deadline word, which leaves room for
        // fillers as in "bis zum 3. März".
        for (qsizetype e = i + 1; e <= std::min(i + 3, pieces.size() - 1); ++e) {
            const QString w = bare(pieces[e]);
            if (dateWords().contains(w)) return true;
            // Only digits and periods, at most ten characters, go on as a possible date;
            // "15.03.2025" just fits.
            if (w.isEmpty() || !w.front().isNumber() || w.size() > 10 ||
                std::any_of(w.cbegin(), w.cend(), [](QChar c) { return !c.isNumber() && c != u'.'; }))
                continue;
            const QString next = e + 1 < pieces.size() ? bare(pieces[e + 1]) : QString();
            // A time of day alone is no deadline ("bis 15 Uhr").
            if (timeUnitWords().contains(next)) continue;
            // A bare number is not enough. For "bis 15. 3." the pieces are "15" and "3", tested
            // together as "15.3".
            if (isDayMonth(w) || isDayMonth(w + u'.' + next) || dateWords().contains(next) ||
                dateWords().contains(bare(pieces[e - 1])))
                return true;
        }
    }
    return false;
}

bool MeetingSummarizer::hasDateWord(QStringView sentence) {
    QStringList pieces = sentencePieces(sentence);
    for (QString& p : pieces) p = bare(p);
    // One such word anywhere rules out the whole sentence here, but not in hasDeadlinePhrase,
    // which the caller asks first.
    for (const QString& p : pieces)
        if (nonTaskWords().contains(p)) return false;
    for (const QString& p : pieces)
        if (dateWords().contains(p) && !vagueDateWords().contains(p)) return true;
    return false;
}

bool MeetingSummarizer::namesOwner(QStringView sentence, const PersonalNameTagger& tagger) {
    // Must come before the owner tests, since "Ich habe es geschickt" has a first person but
    // reports finished work.
    if (isPastTense(sentence)) return false;
    static const auto firstPerson = gapPattern(firstPersonPattern);
    if (patternFinds(firstPerson, sentence)) return true;
    for (const PersonalNameTagger::Name& name : tagger.personalNames(sentence)) {
        const QString word = NotesText::lowerCased(sentence.sliced(name.start, name.length));
        // The tagger may take a weekday or month for a person, so such hits are passed over.
        if (deadlineWords().contains(word) || dateWords().contains(word)) continue;
        // The last piece of the text before the name, split at white space.
        const QStringView before = sentence.first(name.start).trimmed();
        qsizetype cut = before.size();
        while (cut > 0 && !before[cut - 1].isSpace()) --cut;
        QString last;
        for (QChar c : NotesText::lowerCased(before.sliced(cut)))
            if (c.isLetter()) last += c;
        // A name right after an article or a contraction like "im" is not taken as an owner. Only
        // letters were collected, so "(der" is still seen as "der"; a name at the sentence start
        // has no word before it and counts.
        if (!last.isEmpty() && nameArticleWords().contains(last)) continue;
        return true;
    }
    return false;
}

bool MeetingSummarizer::isPastTense(QStringView sentence) {
    static const auto germanAuxiliary = gapPattern(germanPastAuxiliaryPattern);
    static const auto germanParticiple = gapPattern(germanParticiplePattern);
    static const auto englishPast = gapPattern(englishPastPattern);
    // Both parts are needed but may stand anywhere: "hat" and "geschickt" make a past, "habe"
    // alone does not.
    if (patternFinds(germanAuxiliary, sentence) && patternFinds(germanParticiple, sentence)) return true;
    return patternFinds(englishPast, sentence);
}

}  // namespace mb
