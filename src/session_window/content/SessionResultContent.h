#pragma once

#include "core/MeetingSummary.h"
#include "core/ReduceGapCause.h"
#include "core/SpeakerSegment.h"
#include "notes/record/Meeting.h"
#include "sessions/DiarizationOutcome.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

struct DegradationSignal;
struct Recording;

// The two texts of a session warning: what a row or toast shows, and what a screen reader
// says ("Warning: " and the text).
struct SessionResultWarning {
    QString text;
    QString accessibilityLabel;

    friend bool operator==(const SessionResultWarning&, const SessionResultWarning&) = default;
};

// What every view and export shows of one finished session: its notes, transcripts and the
// facts its warnings are made from. Pure values; the builders and texts run on any thread.
struct SessionResultContent {
    QString summary;  // the raw transcript when no summary could be made
    QStringList notes;
    QStringList actionItems;
    QStringList keyTerms;
    QStringList attendees;
    QString transcript;
    std::optional<QString> speakerAttributedTranscript;
    QList<SpeakerSegment> speakerSegments;
    qint64 audioSegmentsDropped = 0;
    qint64 droppedChunks = 0;
    bool degradedReduce = false;
    bool degradedToRaw = false;
    std::optional<QString> failureReason;
    std::optional<ReduceGapCause> reduceGapCause;
    std::optional<QString> cloudProcessingLabel;  // "Text cleanup via <provider>"
    std::optional<QString> cloudAttemptLabel;     // "Sent to <provider> — result not used"
    std::optional<QString> detectedLanguage;
    std::optional<QString> expectedLanguage;
    std::optional<DiarizationOutcome> diarizationOutcome;
    QDateTime recordedAt;  // the capture's start when known, else when the record was made
    std::optional<double> durationSeconds;
    bool madeOnThisMac = false;  // written by the on-device model
    bool transcriptIncomplete = false;

    // What the session window knows of the stopped session besides the applied summary.
    struct WindowSession {
        QString rawTranscript;
        std::optional<QString> speakerAttributedTranscript;
        QList<SpeakerSegment> speakerSegments;
        qint64 audioSegmentsDropped = 0;
        std::optional<DiarizationOutcome> diarizationOutcome;
        QDateTime recordedAt;
        double durationSeconds = 0;
    };

    SessionResultContent() = default;
    explicit SessionResultContent(const Meeting& meeting);
    // A library row with its degradation signal; without a signal nothing shows as degraded,
    // whatever the row's own fields say. Defined with the history's session views, which
    // stand above the library (src/session_window/SessionResultContentRecording.cpp).
    SessionResultContent(const Recording& recording, const std::optional<DegradationSignal>& signal);
    // The session window's applied summary with the window's own facts; no attendees (the
    // window keeps them as text) and never an incomplete transcript.
    static SessionResultContent fromSessionWindow(const MeetingSummary& applied, const WindowSession& session);

    // A copy with the generic labels at the line starts of the summary, notes, action items
    // and speaker-attributed transcript replaced by the sanitised names; this very content
    // when no name is left.
    SessionResultContent applyingSpeakerNames(const std::optional<QMap<QString, QString>>& mapping) const;

    // The shown notes as a summary record: key terms absent when empty, no speaker segments.
    MeetingSummary meetingSummary() const;

    // "Transcript with Speakers" or "Transcript".
    static QString transcriptTitle(bool hasSpeakers);

    static SessionResultWarning transcriptIncompleteWarning();
    static SessionResultWarning languageMismatchWarning(const QString& detected, const QString& expected);
    static SessionResultWarning rawTranscriptWarning(const std::optional<QString>& failureReason);
    static SessionResultWarning droppedSectionsWarning(qint64 count);
    static SessionResultWarning degradedSummaryWarning(const std::optional<ReduceGapCause>& cause,
                                                       const std::optional<QString>& failureReason,
                                                       const std::optional<QString>& detectedLanguage,
                                                       const std::optional<QString>& expectedLanguage);
    static SessionResultWarning speakerLabelWarning(const DiarizationOutcome& outcome);
    // A warning of that text: its spoken label is "Warning: " and the text.
    static SessionResultWarning warning(const QString& text);

    // "Text cleanup via <provider>" and "Sent to <provider> — result not used" of a stored
    // provider name ("the cloud" for an empty one); none for none.
    static std::optional<QString> cloudLabel(const std::optional<QString>& provider);
    static std::optional<QString> attemptLabel(const std::optional<QString>& provider);

    friend bool operator==(const SessionResultContent&, const SessionResultContent&) = default;
};

}  // namespace mb
