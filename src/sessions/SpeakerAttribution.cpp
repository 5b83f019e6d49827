#include "sessions/SpeakerAttribution.h"

#include "platform/log/Logger.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mb::SpeakerAttribution {

namespace {

const QString unattributed = QStringLiteral("S?");
constexpr float wordWindow = 2.0f;
constexpr float splitMinimumDuration = 5.0f;
constexpr float shortPiece = 0.3f;

// Overlap totals per speaker, in the order speakers first overlap.
struct OverlapTotals {
    QStringList order;
    QList<float> totals;

    void add(const QString& speaker, float overlap) {
        const qsizetype i = order.indexOf(speaker);
        if (i < 0) {
            order << speaker;
            totals << overlap;
        } else {
            totals[i] += overlap;
        }
    }
    // Largest total; equal totals go to the speaker that overlapped first.
    std::optional<qsizetype> winner() const {
        std::optional<qsizetype> best;
        for (qsizetype i = 0; i < totals.size(); ++i)
            if (!best || totals[i] > totals[*best]) best = i;
        return best;
    }
};

OverlapTotals overlaps(const QList<DiarizedTurn>& turns, float start, float end) {
    OverlapTotals t;
    for (const DiarizedTurn& turn : turns) {
        const float overlap = std::min(turn.end, end) - std::max(turn.start, start);
        if (overlap > 0) t.add(turn.speakerId, overlap);
    }
    return t;
}

QString joinedWords(const std::vector<TimedWord>& words, size_t from, size_t to) {
    QStringList texts;
    for (size_t i = from; i < to; ++i) texts << words[i].text;
    return texts.join(u' ');
}

struct Piece {
    QString speaker;
    float start;
    float end;
};

}  // namespace

std::optional<QString> speakerForSpan(const QList<DiarizedTurn>& turns, float start, float end) {
    if (end <= start) {
        for (const DiarizedTurn& t : turns)
            if (t.start <= start && start < t.end) return t.speakerId;
        return std::nullopt;
    }
    const OverlapTotals totals = overlaps(turns, start, end);
    const auto w = totals.winner();
    if (!w) return std::nullopt;
    return totals.order[*w];
}

std::optional<DiarizedTurn> nearestTurn(const QList<DiarizedTurn>& turns, float start, float end, float maxGap) {
    std::optional<DiarizedTurn> best;
    float bestGap = 0;
    for (const DiarizedTurn& t : turns) {
        const float gap = std::max(t.start - end, start - t.end);
        if (gap > maxGap) continue;
        if (!best || gap < bestGap || (gap == bestGap && t.start < best->start)) {
            best = t;
            bestGap = gap;
        }
    }
    return best;
}

QList<SpeakerSegment> attributeWords(const TranscribedSegment& segment, const std::vector<TimedWord>& words,
                                     const QList<DiarizedTurn>& turns, std::optional<QString>& previousSpeaker) {
    float lo = segment.start, hi = segment.end;
    if (!words.empty()) {
        lo = words.front().start;
        hi = words.front().end;
        for (const TimedWord& w : words) {
            lo = std::min(lo, w.start);
            hi = std::max(hi, w.end);
        }
    }
    QList<DiarizedTurn> candidates;
    for (const DiarizedTurn& t : turns)
        if (t.end >= lo - wordWindow && t.start <= hi + wordWindow) candidates << t;

    std::vector<QString> speakers;
    speakers.reserve(words.size());
    for (const TimedWord& w : words) {
        std::optional<QString> speaker = speakerForSpan(candidates, w.start, w.end);
        if (!speaker)
            if (const auto t = nearestTurn(candidates, w.start, w.end, wordWindow)) speaker = t->speakerId;
        if (!speaker && !previousSpeaker) {
            const auto t = nearestTurn(turns, w.start, w.end, std::numeric_limits<float>::infinity());
            speaker = t ? t->speakerId : unattributed;
        }
        if (!speaker) speaker = previousSpeaker;
        previousSpeaker = speaker;
        speakers.push_back(speaker.value_or(unattributed));
    }

    QList<SpeakerSegment> spans;
    size_t runStart = 0;
    while (runStart < words.size()) {
        size_t runEnd = runStart + 1;
        while (runEnd < words.size() && speakers[runEnd] == speakers[runStart]) ++runEnd;
        const float start = spans.isEmpty() ? segment.start : spans.last().end;
        const float end = runEnd == words.size() ? segment.end
                                                 : std::min(segment.end, std::max(words[runEnd].start, start));
        spans << SpeakerSegment{speakers[runStart], start, end, joinedWords(words, runStart, runEnd)};
        runStart = runEnd;
    }
    return spans;
}

QList<SpeakerSegment> attributeSegment(const TranscribedSegment& segment, const QList<DiarizedTurn>& turns) {
    const SpeakerSegment whole{unattributed, segment.start, segment.end, segment.text};
    if (turns.isEmpty()) return {whole};
    const OverlapTotals totals = overlaps(turns, segment.start, segment.end);
    const auto dominantIndex = totals.winner();
    if (!dominantIndex) return {whole};
    const QString dominant = totals.order[*dominantIndex];

    const float d = segment.end - segment.start;
    const float threshold = std::min(0.1f * d, 1.0f);
    QSet<QString> significant;
    for (qsizetype i = 0; i < totals.order.size(); ++i)
        if (totals.totals[i] >= threshold) significant.insert(totals.order[i]);
    if (d < splitMinimumDuration || significant.size() < 2)
        return {SpeakerSegment{dominant, segment.start, segment.end, segment.text}};

    QList<DiarizedTurn> relevant;
    std::vector<float> bounds{segment.start, segment.end};
    for (const DiarizedTurn& t : turns) {
        if (!significant.contains(t.speakerId) || !(t.end > segment.start && t.start < segment.end)) continue;
        relevant << t;
        bounds.push_back(std::max(segment.start, t.start));
        bounds.push_back(std::min(t.end, segment.end));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<Piece> pieces;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const float b0 = bounds[i], b1 = bounds[i + 1];
        const float mid = (b0 + b1) * 0.5f;
        QString speaker = dominant;
        for (const DiarizedTurn& t : relevant)
            if (t.start <= mid && mid < t.end) {
                speaker = t.speakerId;
                break;
            }
        if (!pieces.empty() && pieces.back().speaker == speaker)
            pieces.back().end = b1;
        else
            pieces.push_back({speaker, b0, b1});
    }

    std::vector<Piece> standing;
    for (const Piece& p : pieces) {
        if (!standing.empty() && (p.end - p.start < shortPiece || p.speaker == standing.back().speaker))
            standing.back().end = p.end;
        else
            standing.push_back(p);
    }
    if (standing.size() >= 2 && standing[0].end - standing[0].start < shortPiece) {
        standing[1].start = standing[0].start;
        standing.erase(standing.begin());
    }

    QStringList words = segment.text.split(u' ', Qt::SkipEmptyParts);
    const qsizetype n = words.size();
    const float nf = float(n);
    QList<SpeakerSegment> spans;
    for (const Piece& p : standing) {
        const qsizetype i0 = std::clamp<qsizetype>(qsizetype(std::round((p.start - segment.start) / d * nf)), 0, n);
        const qsizetype i1 =
            std::min<qsizetype>(std::max<qsizetype>(qsizetype(std::round((p.end - segment.start) / d * nf)), i0), n);
        spans << SpeakerSegment{p.speaker, p.start, p.end, words.mid(i0, i1 - i0).join(u' ')};
    }
    return spans;
}

int distinctSpeakerCount(const QList<SpeakerSegment>& spans) {
    QSet<QString> ids;
    for (const SpeakerSegment& s : spans)
        if (s.speakerId != unattributed) ids.insert(s.speakerId);
    return int(ids.size());
}

QList<SpeakerSegment> attribute(const QList<TranscribedSegment>& segments, const QList<DiarizedTurn>& turns) {
    if (segments.isEmpty()) return {};
    std::optional<QString> previous;
    int wordTimed = 0;
    QList<SpeakerSegment> spans;
    for (const TranscribedSegment& segment : segments) {
        bool wordPath = segment.words && !segment.words->empty() && !turns.isEmpty();
        if (wordPath) {
            QStringList texts;
            for (const TimedWord& w : *segment.words) texts << w.text;
            wordPath = texts.join(u' ') == segment.text;
        }
        if (wordPath) {
            spans << attributeWords(segment, *segment.words, turns, previous);
            ++wordTimed;
        } else {
            const QList<SpeakerSegment> own = attributeSegment(segment, turns);
            if (!own.isEmpty() && own.last().speakerId != unattributed) previous = own.last().speakerId;
            spans << own;
        }
    }

    QList<SpeakerSegment> merged;
    for (const SpeakerSegment& s : spans) {
        if (!merged.isEmpty() && merged.last().speakerId == s.speakerId) {
            SpeakerSegment& last = merged.last();
            last.end = s.end;
            if (last.text.isEmpty()) last.text = s.text;
            else if (!s.text.isEmpty()) last.text += u' ' + s.text;
        } else {
            merged << s;
        }
    }

    // QMap's order is plain text order: "S10" before "S2".
    QMap<QString, float> seconds;
    for (const SpeakerSegment& s : merged) seconds[s.speakerId] += s.end - s.start;
    QStringList perSpeaker;
    for (auto it = seconds.cbegin(); it != seconds.cend(); ++it)
        perSpeaker << it.key() + u'=' + QString::number(std::lround(it.value())) + u's';
    Logger::transcription().info(
        "🎙 Attribution: {} transcript segments, {}/{} segments word-timed, {} turns → {} spans, {} distinct "
        "speakers, per-speaker {}",
        segments.size(), wordTimed, segments.size(), turns.size(), merged.size(), distinctSpeakerCount(merged),
        pub(perSpeaker.join(u' ')));
    return merged;
}

}  // namespace mb::SpeakerAttribution
