#pragma once

#include "speech/TranscribedSegment.h"

#include <QtGlobal>

#include <vector>

namespace mb {

// The streaming state of one Talk capture: the segments the live passes confirmed and where
// the next pass starts. Every reset bumps the generation, so a loop or pass holding an older
// value knows it was superseded. A plain value, main thread.
struct TalkStreamState {
    std::vector<TranscribedSegment> confirmedSegments;  // seconds from the start of the capture
    float lastConfirmedEnd = 0;                          // clamped to the audio heard
    bool isTranscribing = false;
    quint64 generation = 0;

    void reset() {
        confirmedSegments.clear();
        lastConfirmedEnd = 0;
        isTranscribing = false;
        ++generation;  // unsigned: wraps on overflow
    }
};

}  // namespace mb
