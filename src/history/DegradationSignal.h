#pragma once

#include "core/ReduceGapCause.h"

#include <QString>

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

}  // namespace mb
