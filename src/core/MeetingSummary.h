#pragma once

#include "core/ServedBy.h"

#include <QString>

#include <optional>

namespace mb {

// The notes record of a session. The fields here are the ones the dictation and speech
// side reads or writes; the notes side owns the rest of the record.
struct MeetingSummary {
    QString summary;
    bool degradedToRaw = false;
    // The reason shown when the notes are degraded or failed.
    std::optional<QString> failureReason;
    // Normalised language codes of a language mismatch.
    std::optional<QString> detectedLanguage;
    std::optional<QString> expectedLanguage;
    std::optional<QString> cloudProcessingLabel;
    std::optional<ServedBy> servedBy;
    std::optional<QString> notesLanguage;

    friend bool operator==(const MeetingSummary&, const MeetingSummary&) = default;
};

}  // namespace mb
