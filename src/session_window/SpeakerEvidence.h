#pragma once

#include "core/SpeakerSegment.h"

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// What each generic speaker ("S1", "S2", …) said, as up to two telling quotes per speaker,
// so the user can name the speakers without listening to the recording. Pure; any thread.
namespace SpeakerEvidence {

// One quote a speaker might be shown with.
struct Candidate {
    QString speakerID;
    QString text;  // white space collapsed to single spaces
    std::optional<double> start;
    double sortKey = 0;
    int order = 0;
    int words = 0;
};

struct Snippet {
    QString text;
    std::optional<double> start;  // seconds into the recording
    friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct Card {
    QString speakerID;
    QList<Snippet> snippets;  // at most two, in time order
    friend bool operator==(const Card&, const Card&) = default;
};

// One candidate per segment of a generic speaker, ordered by its start.
QList<Candidate> candidates(const QList<SpeakerSegment>& segments);
// One candidate per "S1: text" line of a speaker-attributed transcript, ordered by its line.
QList<Candidate> candidatesFromTranscript(const QString& transcript);
// Per speaker the two quotes with the most words (earlier first on a tie), shown in time
// order and cut after 139 characters; the cards in the order the speakers first spoke.
QList<Card> cards(const QList<Candidate>& candidates);
// "4:07" under an hour, "1:02:09" from an hour on; "0:00" for what is not positive and finite.
QString timeLabel(double seconds);

}  // namespace SpeakerEvidence
}  // namespace mb
