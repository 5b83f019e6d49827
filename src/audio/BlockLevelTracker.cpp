#include "audio/BlockLevelTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mb {

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kMinBlocks = 8;
constexpr std::size_t kMaxBlocks = 16;
}

BlockLevelTracker::BlockLevelTracker() : blockMin(kInf), blockMax(-kInf) {}

void BlockLevelTracker::update(float rms, double frameSeconds) {
    const float level = 20.0f * std::log10(std::max(rms, 1e-6f));
    smoothed = started ? 0.4f * level + 0.6f * smoothed : level;
    started = true;
    blockMin = std::min(blockMin, smoothed);
    blockMax = std::max(blockMax, smoothed);
    blockElapsed += frameSeconds;
    if (blockElapsed >= 0.499999999) {
        blockElapsed -= 0.5;
        const bool minFull = minRing.size() >= kMinBlocks;
        minRing.push_back(blockMin);
        if (minFull) minRing.pop_front();
        const bool maxFull = maxRing.size() >= kMaxBlocks;
        maxRing.push_back(blockMax);
        if (maxFull) maxRing.pop_front();
        blockMin = kInf;
        blockMax = -kInf;
    }
}

void BlockLevelTracker::reset() { *this = BlockLevelTracker(); }

float BlockLevelTracker::lowestMinimum() const {
    float m = blockMin;
    for (float v : minRing) m = std::min(m, v);
    return m;
}

}  // namespace mb
