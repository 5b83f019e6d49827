#include "sessions/SpeakerMinimumShare.h"

#include <algorithm>
#include <limits>

namespace mb::SpeakerMinimumShare {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Speakers by earliest start, equal starts in numeric id order.
QStringList byFirstAppearance(const QMap<QString, float>& first) {
    QStringList ids = first.keys();
    std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
        if (first[a] != first[b]) return first[a] < first[b];
        return numericIdLess(a, b);
    });
    return ids;
}

}  // namespace

bool numericIdLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // Compare the runs by value: without leading zeros, the longer is larger.
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == u'0') ++is;
            while (js + 1 < je && b[js] == u'0') ++js;
            if (ie - is != je - js) return ie - is < je - js;
            for (qsizetype k = 0; k < ie - is; ++k)
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k];
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Equal by value ("S01", "S1"): plain order keeps the order total.
    return a < b;
}

QSet<QString> minorSpeakers(const QMap<QString, float>& secondsPerSpeaker, float total) {
    QSet<QString> minor;
    for (auto it = secondsPerSpeaker.cbegin(); it != secondsPerSpeaker.cend(); ++it)
        if (it.value() < minorSecondsBelow && it.value() / total < minorShareBelow) minor.insert(it.key());
    return minor;
}

QMap<QString, float> firstAppearance(const QList<DiarizedTurn>& turns) {
    QMap<QString, float> first;
    for (const DiarizedTurn& t : turns) {
        auto it = first.find(t.speakerId);
        if (it == first.end()) first.insert(t.speakerId, t.start);
        else if (t.start < *it) *it = t.start;
    }
    return first;
}

QString reassignmentTarget(const QList<DiarizedTurn>& keptTurns, const QStringList& keptOrder, float start, float end) {
    QMap<QString, float> overlap;
    QMap<QString, float> distance;
    for (const DiarizedTurn& t : keptTurns) {
        overlap[t.speakerId] += std::max(0.0f, std::min(t.end, end) - std::max(t.start, start));
        const float d = std::max({0.0f, t.start - end, start - t.end});
        auto it = distance.find(t.speakerId);
        if (it == distance.end()) distance.insert(t.speakerId, d);
        else if (d < *it) *it = d;
    }
    QString best = keptOrder.first();
    for (const QString& id : keptOrder)
        if (overlap.value(id) > overlap.value(best)) best = id;
    if (overlap.value(best) > 0) return best;
    const float none = std::numeric_limits<float>::infinity();
    best = keptOrder.first();
    for (const QString& id : keptOrder)
        if (distance.value(id, none) < distance.value(best, none)) best = id;
    return best;
}

QList<DiarizedTurn> renumberByFirstAppearance(const QList<DiarizedTurn>& turns) {
    const QStringList order = byFirstAppearance(firstAppearance(turns));
    QMap<QString, QString> newId;
    for (qsizetype k = 0; k < order.size(); ++k) newId.insert(order[k], QStringLiteral("S%1").arg(k + 1));
    QList<DiarizedTurn> out;
    out.reserve(turns.size());
    for (const DiarizedTurn& t : turns) out << DiarizedTurn{newId.value(t.speakerId), t.start, t.end};
    std::stable_sort(out.begin(), out.end(), [](const DiarizedTurn& a, const DiarizedTurn& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return numericIdLess(a.speakerId, b.speakerId);
    });
    return out;
}

std::pair<QList<DiarizedTurn>, QList<Merge>> apply(const QList<DiarizedTurn>& turns) {
    QMap<QString, float> seconds;
    float total = 0;
    for (const DiarizedTurn& t : turns) {
        seconds[t.speakerId] += t.end - t.start;
        total += t.end - t.start;
    }
    if (!(total > 0)) return {turns, {}};

    const QSet<QString> minor = minorSpeakers(seconds, total);
    QList<DiarizedTurn> kept;
    for (const DiarizedTurn& t : turns)
        if (!minor.contains(t.speakerId)) kept << t;
    if (minor.isEmpty() || kept.isEmpty()) return {renumberByFirstAppearance(turns), {}};

    const QStringList keptOrder = byFirstAppearance(firstAppearance(kept));
    QMap<QString, QSet<QString>> targets;
    QList<DiarizedTurn> folded;
    folded.reserve(turns.size());
    for (const DiarizedTurn& t : turns) {
        if (!minor.contains(t.speakerId)) {
            folded << t;
            continue;
        }
        const QString target = reassignmentTarget(kept, keptOrder, t.start, t.end);
        targets[t.speakerId].insert(target);
        folded << DiarizedTurn{target, t.start, t.end};
    }

    QStringList minorIds(minor.cbegin(), minor.cend());
    std::sort(minorIds.begin(), minorIds.end(), numericIdLess);
    QList<Merge> merges;
    for (const QString& id : minorIds) {
        Merge m{id, {}, seconds.value(id), seconds.value(id) / total};
        for (const QString& k : keptOrder)
            if (targets.value(id).contains(k)) m.into << k;
        merges << m;
    }
    return {renumberByFirstAppearance(folded), merges};
}

}  // namespace mb::SpeakerMinimumShare
