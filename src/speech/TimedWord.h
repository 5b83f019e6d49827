#pragma once

#include <QString>

namespace mb {

// One recognised word with its timing, in seconds on the scale of the segment holding it.
struct TimedWord {
    QString text;
    float start = 0;
    float end = 0;

    friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

}  // namespace mb
