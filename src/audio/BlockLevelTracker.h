#pragma once

#include <deque>

namespace mb {

// Smoothed frame levels in decibels with the minimum and maximum of each half-second block;
// keeps the minima of the last 8 blocks and the maxima of the last 16.
struct BlockLevelTracker {
    float smoothed = 0;
    bool started = false;
    float blockMin;
    float blockMax;
    double blockElapsed = 0;
    std::deque<float> minRing;
    std::deque<float> maxRing;

    BlockLevelTracker();
    void update(float rms, double frameSeconds);
    void reset();
    // The smaller of the current block's minimum and the smallest kept minimum.
    float lowestMinimum() const;
};

}  // namespace mb
