#pragma once

#include "core/ReduceGapCause.h"
#include "core/ServedBy.h"
#include "core/SpeakerSegment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace mb {

// The notes of one session as the summariser hands them on: the notes themselves, what
// went wrong while they were made, and who made them. Equal when all fields are equal.
struct MeetingSummary {
    QString summary;
    QStringList notes;
    QStringList actionItems;
    std::optional<QList<SpeakerSegment>> speakerSegments;
    int audioSegmentsDropped = 0;
    int droppedChunks = 0;
    // "term: definition" lines; absent when the notes have no key-term section.
    std::optional<QStringList> keyTerms;
    bool degradedReduce = false;
    // No notes were made; summary holds the raw transcript.
    bool degradedToRaw = false;
    // The reason shown when the notes are degraded or failed.
    std::optional<QString> failureReason;
    std::optional<ReduceGapCause> reduceGapCause;
    // Normalised language codes of a language mismatch.
    std::optional<QString> detectedLanguage;
    std::optional<QString> expectedLanguage;
    std::optional<QString> cloudProcessingLabel;
    std::optional<ServedBy> servedBy;
    std::optional<QString> cloudTextAttemptedProvider;
    std::optional<QString> notesLanguage;

    // The transcript, untouched, standing in for notes that could not be made.
    static MeetingSummary rawTranscriptFallback(const QString& transcript, std::optional<QString> failureReason);
    // "Summary", or "Transcript (not summarized)" over a raw fallback; translated.
    static QString summaryTitle(bool degradedToRaw);
    // A key-term line as (term without emphasis marks, definition or none), cut at the
    // first colon after the line's breaks are folded into single spaces.
    static std::pair<QString, std::optional<QString>> splitKeyTerm(const QString& line);
    // One pair of "**", "__", "*" or "_" taken off a text wrapped in it.
    static QString stripEmphasis(const QString& text);

    friend bool operator==(const MeetingSummary&, const MeetingSummary&) = default;
};

}  // namespace mb
