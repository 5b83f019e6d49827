#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace mb::bench {

// The middle of the figures (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One line: median, min and max in milliseconds and the number of runs.
inline void printMilliseconds(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%-34s no runs\n", what);
        return;
    }
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    std::printf("%-34s median %7.2f ms   min %7.2f   max %7.2f   (%zu runs)\n", what, median(ms), *lo, *hi, ms.size());
}

}  // namespace mb::bench
