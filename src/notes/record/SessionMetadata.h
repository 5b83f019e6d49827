#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace mb {

// The optional metadata block of a stored session; each field is written only when present.
struct SessionMetadata {
    std::optional<QString> formatID;
    std::optional<QString> notesLanguage;
    std::optional<QString> cloudTextProvider;           // absent when made on this computer
    std::optional<QString> cloudTextAttemptedProvider;  // sent the text, result not used
    std::optional<QString> diarizationOutcomeCode;      // absent when speakers were labelled
    std::optional<QDateTime> startedAt;                 // the recording date when present

    bool isEmpty() const {
        return !formatID && !notesLanguage && !cloudTextProvider && !cloudTextAttemptedProvider &&
               !diarizationOutcomeCode && !startedAt;
    }

    friend bool operator==(const SessionMetadata&, const SessionMetadata&) = default;
};

// How a change folds into a stored block: merge replaces only the fields it carries;
// replace swaps the whole block but keeps the stored start time when it carries none.
struct SessionMetadataUpdate {
    enum class Kind { merge, replace };

    Kind kind = Kind::merge;
    SessionMetadata metadata;

    static SessionMetadataUpdate merge(SessionMetadata m) { return {Kind::merge, std::move(m)}; }
    static SessionMetadataUpdate replace(SessionMetadata m) { return {Kind::replace, std::move(m)}; }

    // The block after the update; an all-absent result is no block at all.
    static std::optional<SessionMetadata> apply(const std::optional<SessionMetadataUpdate>& update,
                                                const std::optional<SessionMetadata>& current);

    friend bool operator==(const SessionMetadataUpdate&, const SessionMetadataUpdate&) = default;
};

}  // namespace mb
