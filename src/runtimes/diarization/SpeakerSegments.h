#pragma once

#include <cstdint>
#include <vector>

namespace mb {

// One stretch of one voice: seconds from the start of the recording; speaker = the
// arrival-order channel (0 = the first voice heard).
struct DiarizationSegment {
    double start = 0;
    double end = 0;
    int speaker = 0;

    bool operator==(const DiarizationSegment&) const = default;
};

// Speaker segments from frame-major probabilities (speakers values per frame): a speaker is
// active in a frame whose probability is above `threshold`; every maximal run of active
// frames [a, b) lasting at least `minimumSeconds` becomes a segment from a * frameSeconds to
// b * frameSeconds (a run still active in the last frame ends at the frame count).
// Sorted by start; equal starts keep speaker order.
std::vector<DiarizationSegment> speakerSegments(const std::vector<float>& probabilities, int64_t frames, int speakers,
                                                float threshold = 0.5f, double frameSeconds = 0.01,
                                                double minimumSeconds = 0.0);

}  // namespace mb
