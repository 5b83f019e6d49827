#pragma once

#include <functional>
#include <vector>

namespace mb {

// The joint's two answers at one frame: the best class (a piece or the blank) and the
// index of the best duration.
struct TdtChoice {
    int token = 0;
    int durationIndex = 0;
};

// One emitted token: its id, the frame it was emitted on and its duration in frames.
struct TdtEmission {
    int token = 0;
    int frame = 0;
    int duration = 0;
};

// Greedy Token-and-Duration Transducer decoding over `frames` encoder frames. A blank
// moves on by its duration (at least one frame) without touching the predictor; a token
// is emitted, handed to `advance` (which moves the predictor on), and moves on by its
// duration; after `maxSymbols` tokens on one frame the last of which had duration 0 the
// frame is left by one.
std::vector<TdtEmission> tdtGreedyDecode(int frames, int blank, const std::vector<int>& durations, int maxSymbols,
                                         const std::function<TdtChoice(int frame)>& joint,
                                         const std::function<void(int token)>& advance);

}  // namespace mb
