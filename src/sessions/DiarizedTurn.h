#pragma once

#include <QString>

namespace mb {

// One stretch of one speaker as the diarizer reports it: "S" and a 1-based index, seconds
// on the session clock.
struct DiarizedTurn {
    QString speakerId;
    float start = 0;
    float end = 0;

    friend bool operator==(const DiarizedTurn&, const DiarizedTurn&) = default;
};

}  // namespace mb
