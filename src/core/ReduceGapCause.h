#pragma once

#include <QString>

#include <optional>

namespace mb {

// Why session notes came out incomplete. Travels with the notes and is stored with a
// session as its code text ("recapOnly", "unsupportedFigures:3", …).
struct ReduceGapCause {
    enum class Kind { unsupportedFigures, recapOnly, missingActionItems, uncheckedTaskList };

    Kind kind = Kind::recapOnly;
    qint64 count = 0;  // the removed entries of unsupportedFigures; 0 for the other kinds

    static ReduceGapCause unsupportedFigures(qint64 count) { return {Kind::unsupportedFigures, count}; }
    static ReduceGapCause recapOnly() { return {Kind::recapOnly, 0}; }
    static ReduceGapCause missingActionItems() { return {Kind::missingActionItems, 0}; }
    static ReduceGapCause uncheckedTaskList() { return {Kind::uncheckedTaskList, 0}; }

    QString code() const;
    // The cause a stored code names; none for an absent, unknown or malformed code and for a
    // figure count that is not above 0.
    static std::optional<ReduceGapCause> fromCode(const std::optional<QString>& code);
    // The cause a record without a code states in its failure reason (the user sentence of
    // the current language); the task-list cause is never read back this way.
    static std::optional<ReduceGapCause> fromLegacyMessage(const std::optional<QString>& message);

    QString userMessage() const;

    friend bool operator==(const ReduceGapCause&, const ReduceGapCause&) = default;
};

}  // namespace mb
