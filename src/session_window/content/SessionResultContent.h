#pragma once

#include "core/MeetingSummary.h"
#include "core/ReduceGapCause.h"
#include "core/SpeakerSegment.h"
#include "notes/record/Meeting.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

// What the session window, the Markdown export and the auto-save show of one finished
// session: its notes, transcripts and the flags of a degraded result.
struct SessionResultContent {
    QString summary;
    QStringList notes;
    QStringList actionItems;
    QStringList keyTerms;
    QStringList attendees;
    QString transcript;
    std::optional<QString> speakerAttributedTranscript;
    QList<SpeakerSegment> speakerSegments;
    QDateTime recordedAt;  // the capture's start when known, else when the record was made
    std::optional<double> durationSeconds;
    bool degradedToRaw = false;
    bool degradedReduce = false;
    int droppedChunks = 0;
    int audioSegmentsDropped = 0;
    std::optional<QString> failureReason;
    std::optional<ReduceGapCause> reduceGapCause;
    std::optional<QString> detectedLanguage;
    std::optional<QString> expectedLanguage;

    SessionResultContent() = default;
    explicit SessionResultContent(const Meeting& meeting);

    // A copy with the generic labels at the line starts of the summary, notes, action items
    // and speaker-attributed transcript replaced by the sanitised names; this very content
    // when no name is left.
    SessionResultContent applyingSpeakerNames(const std::optional<QMap<QString, QString>>& mapping) const;

    // The shown notes as a summary record: key terms absent when empty, no speaker segments.
    MeetingSummary meetingSummary() const;

    friend bool operator==(const SessionResultContent&, const SessionResultContent&) = default;
};

}  // namespace mb
