#pragma once

#include <QString>

namespace mb {

// A run of a session transcript said by one speaker ("S1", "S2", … until named).
struct SpeakerSegment {
    QString speakerId;
    float start = 0;  // seconds
    float end = 0;
    QString text;

    friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

}  // namespace mb
