#pragma once

#include "core/ReduceGapCause.h"

#include <QStringList>

#include <optional>

namespace mb {

// The session-notes part of a re-processing result; empty for formats that write no notes.
struct SessionNotesOutcome {
    QStringList notes;
    QStringList actionItems;
    QStringList keyTerms;
    int droppedChunks = 0;
    bool degradedReduce = false;
    std::optional<ReduceGapCause> reduceGapCause;

    friend bool operator==(const SessionNotesOutcome&, const SessionNotesOutcome&) = default;
};

}  // namespace mb
