#pragma once

#include "core/SpeakerSegment.h"
#include "sessions/DiarizedTurn.h"
#include "speech/TimedWord.h"
#include "speech/TranscribedSegment.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace mb {

// Cuts a session transcript into speaker spans by laying the speech engine's timed
// segments over the diarizer's turns: word by word where the word timings match the text,
// else by time overlap, splitting a long segment shared by several speakers. Pure
// functions (apart from one log line); any thread.
namespace SpeakerAttribution {

// The spans of the whole transcript, neighbours of one speaker merged. Logs one summary
// line when there are segments.
QList<SpeakerSegment> attribute(const QList<TranscribedSegment>& segments, const QList<DiarizedTurn>& turns);

// Distinct speaker ids among the spans, "S?" not counted.
int distinctSpeakerCount(const QList<SpeakerSegment>& spans);

// One segment word by word; reads and updates the speaker carried between segments.
QList<SpeakerSegment> attributeWords(const TranscribedSegment& segment, const std::vector<TimedWord>& words,
                                     const QList<DiarizedTurn>& turns, std::optional<QString>& previousSpeaker);
// One segment by time overlap; never empty.
QList<SpeakerSegment> attributeSegment(const TranscribedSegment& segment, const QList<DiarizedTurn>& turns);

// The speaker overlapping the span most (ties to the one overlapping first); for a point
// in time, the speaker of the first turn holding it.
std::optional<QString> speakerForSpan(const QList<DiarizedTurn>& turns, float start, float end);
// The turn nearest the span within maxGap seconds (overlapping turns count as nearer).
std::optional<DiarizedTurn> nearestTurn(const QList<DiarizedTurn>& turns, float start, float end, float maxGap);

}  // namespace SpeakerAttribution
}  // namespace mb
