#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mb::bench {

// A file of raw float32 values, as the float64 reference scripts write them; empty when unreadable.
inline std::vector<float> readFloats(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// How far values lie from a reference: the RMS and the largest difference, both over the
// reference's standard deviation.
struct Stray {
    double rms = 0.0, largest = 0.0;
};

inline double spreadOf(const std::vector<float>& v) {
    double sum = 0.0, squares = 0.0;
    for (const float x : v) sum += x, squares += double(x) * x;
    const double mean = sum / double(v.size());
    return std::sqrt(std::max(0.0, squares / double(v.size()) - mean * mean));
}

inline Stray strayFrom(const std::vector<float>& got, const std::vector<float>& want) {
    Stray s;
    const size_t n = std::min(got.size(), want.size());
    double error = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(got[i]) - double(want[i]);
        error += d * d;
        s.largest = std::max(s.largest, std::fabs(d));
    }
    const double spread = spreadOf(want);
    s.rms = std::sqrt(error / double(n)) / spread;
    s.largest /= spread;
    return s;
}

}  // namespace mb::bench
