#pragma once

#include "sessions/DiarizedTurn.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace mb {

// Folds speakers the diarizer heard for only a few seconds into the others, then numbers
// every speaker "S1", "S2", … by first appearance. Pure functions; any thread.
namespace SpeakerMinimumShare {

// Under this many seconds and …
constexpr float minorSecondsBelow = 12.0f;
// … under this share of all speech, a speaker is folded.
constexpr float minorShareBelow = 0.025f;

// One folded speaker: where its turns went and how much it said.
struct Merge {
    QString from;       // input id
    QStringList into;   // kept input ids that received a turn, in their order of first appearance
    float seconds = 0;
    float share = 0;    // a fraction of all speech

    friend bool operator==(const Merge&, const Merge&) = default;
};

// The folded and renumbered turns and one record per folded speaker. Nothing is folded when
// every speaker is minor; nothing at all changes when there is no speech.
std::pair<QList<DiarizedTurn>, QList<Merge>> apply(const QList<DiarizedTurn>& turns);

QSet<QString> minorSpeakers(const QMap<QString, float>& secondsPerSpeaker, float total);
// Earliest turn start per speaker id.
QMap<QString, float> firstAppearance(const QList<DiarizedTurn>& turns);
// The kept speaker that overlaps the minor turn most, else the nearest; ties to the one first
// in keptOrder (never empty).
QString reassignmentTarget(const QList<DiarizedTurn>& keptTurns, const QStringList& keptOrder, float start, float end);
// Ids "S1", "S2", … by first appearance (ties in numeric id order), turns sorted by start,
// end, then id.
QList<DiarizedTurn> renumberByFirstAppearance(const QList<DiarizedTurn>& turns);

// Text order in which digit runs compare by value: "S9" before "S10".
bool numericIdLess(const QString& a, const QString& b);

}  // namespace SpeakerMinimumShare
}  // namespace mb
