#pragma once

#include "core/Format.h"
#include "core/SpeakerSegment.h"
#include "notes/record/SessionMetadata.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace mb {

// One stored session. The first nine fields are always there; the rest are absent unless
// set, and an absent one is not written to the file at all.
struct Meeting {
    QUuid id;
    QDateTime timestamp;  // when the record was made
    double durationSeconds = 0;
    QString language;
    QString fullTranscript;
    QString summary;  // the raw transcript when degradedToRaw
    QStringList notes;
    QStringList actionItems;
    QStringList attendees;
    std::optional<QList<SpeakerSegment>> speakerSegments;
    std::optional<QString> speakerAttributedTranscript;
    std::optional<QMap<QString, QString>> speakerNameMapping;  // generic id to the user's name
    std::optional<Format> format;
    std::optional<QStringList> keyTerms;
    std::optional<int> droppedChunks;
    std::optional<bool> degradedReduce;
    std::optional<int> audioSegmentsDropped;
    std::optional<bool> degradedToRaw;
    std::optional<QString> failureReason;
    std::optional<QString> reduceGapCauseCode;
    std::optional<QString> detectedLanguage;
    std::optional<QString> expectedLanguage;
    std::optional<SessionMetadata> sessionMetadata;
    std::optional<bool> transcriptIncomplete;

    // The stored failure reason with the language-mismatch warning added once, when both
    // languages are known; otherwise the reason exactly as it was.
    static std::optional<QString> failureReasonAddingLanguageWarning(const std::optional<QString>& failureReason,
                                                                     const std::optional<QString>& detectedLanguage,
                                                                     const std::optional<QString>& expectedLanguage);

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

}  // namespace mb
