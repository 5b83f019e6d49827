/*
 * Scans the probabilities one speaker at a time for runs above the threshold, then merges the
 * speakers' segments into one list by start time.
 */
#include "runtimes/diarization/SpeakerSegments.h"

#include <algorithm>

namespace mb {

std::vector<DiarizationSegment> speakerSegments(const std::vector<float>& probabilities, int64_t frames, int speakers,
                                                float threshold, double frameSeconds, double minimumSeconds) {
    std::vector<DiarizationSegment> out;
    // Never reads past the data: 10 values for 4 speakers allow at most 2 frames.
    frames = std::min<int64_t>(frames, int64_t(probabilities.size()) / std::max(1, speakers));
    for (int s = 0; s < speakers; ++s) {
        int64_t start = -1;
        // The extra turn at f == frames counts as inactive and closes an open run. Frames 3 to 5
        // active give start 3 and end 6, so 0.03 to 0.06 s.
        for (int64_t f = 0; f <= frames; ++f) {
            const bool active = f < frames && probabilities[size_t(f * speakers + s)] > threshold;
            if (active && start < 0) start = f;
            if (!active && start >= 0) {
                // A little slack, so that 20 frames of 0.01 s count as 0.2 s.
                if (double(f - start) * frameSeconds >= minimumSeconds - 1e-9)
                    out.push_back({double(start) * frameSeconds, double(f) * frameSeconds, s});
                start = -1;
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DiarizationSegment& a, const DiarizationSegment& b) { return a.start < b.start; });
    return out;
}

}  // namespace mb
