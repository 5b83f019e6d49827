/*
 * Picks the quotes that show who each generic speaker is. Segments or transcript lines first
 * become candidates, each with a sort key and its input position; cards then groups them by
 * speaker, picks the wordiest and puts everything back in time order. Both sources share that last
 * step, so they differ only in where the sort key comes from and whether a start time is known.
 */
#include "session_window/SpeakerEvidence.h"

#include "platform/text/Graphemes.h"
#include "sessions/SpeakerLabels.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace mb::SpeakerEvidence {

namespace {

constexpr int quoteLimit = 140;
constexpr int quotesPerCard = 2;

Candidate candidate(const QString& speakerID, const QString& text, std::optional<double> start, double sortKey,
                    int order) {
    // The text is simplified first, so single spaces separate the words and the split below counts
    // them correctly.
    Candidate c{speakerID, text.simplified(), start, sortKey, order, 0};
    c.words = int(c.text.split(u' ', Qt::SkipEmptyParts).size());
    return c;
}

// The input position settles equal keys, so the order is fully determined. Keys must not be NaN,
// which would break the sorts that use this.
bool earlier(const Candidate& a, const Candidate& b) {
    if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
    return a.order < b.order;
}

// The limit counts graphemes and includes the ellipsis: 140 stay untouched, while 141 become 139
// plus "…", or fewer when the cut leaves trailing spaces to drop.
QString shortened(const QString& text) {
    if (Graphemes::count(text) <= quoteLimit) return text;
    QString cut = Graphemes::prefix(text, quoteLimit - 1);
    while (cut.endsWith(u' ')) cut.chop(1);
    return cut + QStringLiteral("…");
}

}  // namespace

QList<Candidate> candidates(const QList<SpeakerSegment>& segments) {
    QList<Candidate> out;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const SpeakerSegment& s = segments[i];
        if (!SpeakerLabels::isGenericSpeakerID(s.speakerId)) continue;
        // A start that is not finite counts as unknown: the quote gets no time, and it sorts as if
        // spoken at 0.
        const std::optional<double> start = std::isfinite(s.start) ? std::optional<double>(s.start) : std::nullopt;
        out << candidate(s.speakerId, s.text, start, start.value_or(0), int(i));
    }
    return out;
}

QList<Candidate> candidatesFromTranscript(const QString& transcript) {
    QList<Candidate> out;
    const QStringList lines = transcript.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        qsizetype from = 0;
        while (from < line.size() && (line[from] == u' ' || line[from] == u'\t')) ++from;
        // Only the first colon splits the line, so "S1: at 10:30" gives the text "at 10:30".
        const qsizetype colon = line.indexOf(u':', from);
        if (colon < 0) continue;
        // The label exactly as written: "S1 : hi" names no speaker.
        const QString label = line.mid(from, colon - from);
        if (!SpeakerLabels::isGenericSpeakerID(label)) continue;
        out << candidate(label, line.mid(colon + 1), std::nullopt, double(i), int(i));
    }
    return out;
}

QList<Card> cards(const QList<Candidate>& candidates) {
    QList<QString> speakers;
    QHash<QString, QList<Candidate>> groups;
    for (const Candidate& c : candidates) {
        if (!groups.contains(c.speakerID)) speakers << c.speakerID;
        groups[c.speakerID] << c;
    }
    QList<std::pair<Candidate, Card>> found;  // the first appearance and the card
    for (const QString& speaker : speakers) {
        const QList<Candidate>& group = groups[speaker];
        QList<Candidate> usable;
        for (const Candidate& c : group)
            if (!c.text.isEmpty()) usable << c;
        if (usable.isEmpty()) continue;
        // Taken from the whole group, so an empty segment still counts as the speaker's first
        // appearance. A speaker with nothing but empty text has been skipped above.
        const Candidate first = *std::min_element(group.begin(), group.end(), earlier);
        // Sorted by length to choose, then by time to show. Quotes of 4, 12 and 9 words at 10, 20
        // and 5 seconds leave the 12 and the 9, and the 9-word quote comes first.
        std::stable_sort(usable.begin(), usable.end(), [](const Candidate& a, const Candidate& b) {
            if (a.words != b.words) return a.words > b.words;
            return earlier(a, b);
        });
        usable = usable.mid(0, quotesPerCard);
        std::stable_sort(usable.begin(), usable.end(), earlier);
        Card card{speaker, {}};
        for (const Candidate& c : usable) card.snippets << Snippet{shortened(c.text), c.start};
        found.append({first, card});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return earlier(a.first, b.first); });
    QList<Card> out;
    for (const auto& [first, card] : found) out << card;
    return out;
}

QString timeLabel(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return QStringLiteral("0:00");
    // The cap keeps the value within the range of qint64 before the cast. Fractions are dropped:
    // 247.9 gives "4:07", and 3729 gives "1:02:09".
    const auto whole = qint64(std::trunc(std::min(seconds, 1e12)));
    if (whole < 3600) return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace mb::SpeakerEvidence
