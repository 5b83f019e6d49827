#pragma once

#include <QString>

namespace mb {

// Why the speakers of a session were not labelled; absent when they were.
struct DiarizationOutcome {
    enum class Kind { skipped, noDistinctSpeakers, failed };

    Kind kind = Kind::failed;
    // Why it was skipped; the session side names its reasons.
    QString skipReason;

    friend bool operator==(const DiarizationOutcome&, const DiarizationOutcome&) = default;
};

}  // namespace mb
