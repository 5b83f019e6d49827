#include "runtimes/parakeet/ParakeetTdt.h"

#include <algorithm>

namespace mb {

std::vector<TdtEmission> tdtGreedyDecode(int frames, int blank, const std::vector<int>& durations, int maxSymbols,
                                         const std::function<TdtChoice(int frame)>& joint,
                                         const std::function<void(int token)>& advance) {
    std::vector<TdtEmission> out;
    int t = 0, same = 0;
    while (t < frames) {
        const TdtChoice choice = joint(t);
        const int d = durations[size_t(std::clamp(choice.durationIndex, 0, int(durations.size()) - 1))];
        if (choice.token == blank) {
            t += std::max(d, 1);
            same = 0;
            continue;
        }
        out.push_back({choice.token, t, d});
        advance(choice.token);
        ++same;
        if (d > 0) {
            t += d;
            same = 0;
        } else if (same >= maxSymbols) {
            t += 1;
            same = 0;
        }
    }
    return out;
}

}  // namespace mb
