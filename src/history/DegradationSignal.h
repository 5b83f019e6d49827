#pragma once

#include "core/ReduceGapCause.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

// What is wrong with a recording's result, as the history's warnings show it.
struct DegradationSignal {
    int droppedChunks = 0;
    bool degradedReduce = false;
    int audioSegmentsDropped = 0;
    bool degradedToRaw = false;
    std::optional<QString> failureReason;
    std::optional<ReduceGapCause> reduceGapCause;

    friend bool operator==(const DegradationSignal&, const DegradationSignal&) = default;
};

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
