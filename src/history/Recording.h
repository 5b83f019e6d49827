#pragma once

#include "core/CaptureProfile.h"
#include "core/Format.h"
#include "core/ReduceGapCause.h"
#include "core/SpeakerSegment.h"
#include "history/DegradationSignal.h"
#include "history/TranscriptionHistory.h"
#include "notes/record/Meeting.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace mb {

// One row of the recording library: a dictation or a stored session seen the same way.
// A snapshot built from a store on each read, never stored itself.
struct Recording {
    enum class Source { dictation, meeting };

    QUuid id;
    QDateTime timestamp;
    std::optional<double> durationSeconds;
    QString language;
    QString rawTranscript;
    CaptureProfile captureProfile = CaptureProfile::quick;
    Format appliedFormat = Format::clean;
    QString formattedOutput;
    std::optional<QStringList> notes;
    std::optional<QStringList> actionItems;
    std::optional<QStringList> attendees;
    std::optional<QStringList> keyTerms;
    std::optional<QList<SpeakerSegment>> speakerSegments;
    std::optional<QString> speakerAttributedTranscript;
    std::optional<QMap<QString, QString>> speakerNameMapping;  // kept as stored, not applied
    int droppedChunks = 0;
    bool degradedReduce = false;
    int audioSegmentsDropped = 0;
    bool transcriptIncomplete = false;
    std::optional<QString> formatID;
    bool degradedToRaw = false;
    std::optional<QString> failureReason;
    bool partialCleanup = false;
    std::optional<ReduceGapCause> reduceGapCause;
    std::optional<QString> detectedLanguage;
    std::optional<QString> expectedLanguage;
    std::optional<SessionMetadata> sessionMetadata;
    std::optional<QString> cloudTextAttemptedProvider;
    std::optional<QString> cloudTextProvider;
    Source source = Source::dictation;

    static Recording fromEntry(const TranscriptionHistory::Entry& entry);
    // The gap cause only through its stored code; the format id only from the metadata.
    static Recording fromMeeting(const Meeting& meeting);

    // Holds something made from the transcript: formatted output other than the transcript
    // itself, notes, action items or key terms.
    bool hasDerivedContent() const;

    // The warning to show: from the cached signal of re-made notes when there is one, else
    // from the record's own fields; none when nothing is degraded.
    std::optional<DegradationSignal> degradationSignal(const std::optional<DegradationSignal>& cached) const;

    friend bool operator==(const Recording&, const Recording&) = default;
};

// "dictation" or "meeting".
QString recordingSourceRawValue(Recording::Source source);

}  // namespace mb
