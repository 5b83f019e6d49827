/*
 * Computes the metadata block a session holds after an update, building it on a copy so that
 * neither input is changed.
 */
#include "notes/record/SessionMetadata.h"

namespace mb {

namespace {

// An absent value means "leave alone", so a merge can set or overwrite a field but cannot clear
// one.
template <class T> void take(std::optional<T>& into, const std::optional<T>& from) {
    if (from) into = from;
}

}  // namespace

std::optional<SessionMetadata> SessionMetadataUpdate::apply(const std::optional<SessionMetadataUpdate>& update,
                                                            const std::optional<SessionMetadata>& current) {
    if (!update) return current;
    SessionMetadata result;
    if (update->kind == Kind::replace) {
        result = update->metadata;
        // A start time in the update wins; with neither a new nor a stored one the field stays
        // absent.
        if (!result.startedAt && current) result.startedAt = current->startedAt;
    } else {
        result = current.value_or(SessionMetadata{});
        const SessionMetadata& m = update->metadata;
        take(result.formatID, m.formatID);
        take(result.notesLanguage, m.notesLanguage);
        take(result.cloudTextProvider, m.cloudTextProvider);
        take(result.cloudTextAttemptedProvider, m.cloudTextAttemptedProvider);
        take(result.diarizationOutcomeCode, m.diarizationOutcomeCode);
        take(result.startedAt, m.startedAt);
    }
    if (result.isEmpty()) return std::nullopt;
    return result;
}

}  // namespace mb
