#include "audio/PauseFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace mb;

namespace {

constexpr int kRate = 16000;
constexpr std::int64_t kFrame = 160;  // 10 ms

// Audio built from 10 ms frames of constant amplitude: level in dB per frame.
struct Builder {
    std::vector<float> samples;
    Builder& frames(std::int64_t count, float dB) {
        const float amplitude = dB <= -200 ? 0.0f : std::pow(10.0f, dB / 20.0f);
        samples.insert(samples.end(), std::size_t(count * kFrame), amplitude);
        return *this;
    }
    std::int64_t size() const { return std::int64_t(samples.size()); }
};

std::int64_t middleOfFrames(std::int64_t firstFrame, std::int64_t count) {
    return (kFrame * (2 * firstFrame + count)) / 2;
}

}  // namespace

TEST(PauseFinder, ChoosesTheCut) {
    struct Case {
        const char* name;
        Builder audio;
        std::int64_t expected;
    };
    std::vector<Case> cases;
    {
        Builder b;
        b.frames(3000, -300);
        cases.push_back({"digital silence: the whole span is one pause, cut 2.5 s before the end", b, 440000});
    }
    {
        Builder b;  // 30 s at -20 dB with a 2 dB dip inside the last 5 s
        b.frames(2700, -20).frames(50, -22).frames(250, -20);
        cases.push_back({"a spread under 6 dB still counts as 6: every frame is quiet", b, middleOfFrames(2500, 500)});
    }
    {
        Builder b;  // loud speech with two 200 ms pauses in the last 5 s
        b.frames(1000, -60).frames(1600, -15).frames(20, -50).frames(200, -15).frames(20, -50).frames(160, -15);
        cases.push_back({"of two equal pauses the later wins", b, middleOfFrames(2820, 20)});
    }
    {
        Builder b;  // a long pause at 10 s lies outside the search span; a short one inside wins
        b.frames(1000, -15).frames(300, -60).frames(1300, -15).frames(10, -55).frames(390, -15);
        cases.push_back({"only the last 5 s are searched", b, middleOfFrames(2600, 10)});
    }
    {
        Builder b;
        b.frames(200, -60).frames(2700, -15).frames(100, -55);
        cases.push_back({"a pause that lasts to the end counts with its full length", b, middleOfFrames(2900, 100)});
    }
    {
        Builder b;  // speech without a pause: the quietest 100 ms window of the span
        b.frames(300, -60).frames(2500, -10).frames(10, -12).frames(190, -10);
        // The quietest window is the 10-frame dip; the cut is its middle, 800 samples in.
        cases.push_back({"no quiet frame falls back to the quietest 100 ms", b, 2800 * kFrame + 800});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(PauseFinder::bestPauseOffset(c.audio.samples, c.audio.size(), kRate, 5.0), c.expected) << c.name;
    }
}

TEST(PauseFinder, AnswersTheCutWhenNothingBetterCanBeNamed) {
    const std::vector<float> short_(159, 0.0f);
    EXPECT_EQ(PauseFinder::bestPauseOffset(short_, 159, kRate, 5.0), 159);
    const std::vector<float> some(16000, 0.0f);
    EXPECT_EQ(PauseFinder::bestPauseOffset(some, 16000, 99, 5.0), 16000);      // rate too low
    EXPECT_EQ(PauseFinder::bestPauseOffset(some, 16000, kRate, 0.0), 16000);   // no search span
    EXPECT_EQ(PauseFinder::bestPauseOffset(some, 16000, kRate, std::nan("")), 16000);
    EXPECT_EQ(PauseFinder::bestPauseOffset({}, 0, kRate, 5.0), 0);
    Builder loud;  // a span shorter than the 100 ms fallback window
    loud.frames(1, -60).frames(9, -10);
    EXPECT_EQ(PauseFinder::bestPauseOffset(loud.samples, loud.size(), kRate, 0.05), loud.size());
}

TEST(PauseFinder, BrokenSamplesNeverLookLikeAPause) {
    Builder b;
    b.frames(3000, -300);
    // One frame of NaN in the middle of the span splits the silence: the longer, earlier part wins.
    for (std::int64_t i = 2750 * kFrame; i < 2751 * kFrame; ++i) b.samples[std::size_t(i)] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(PauseFinder::bestPauseOffset(b.samples, b.size(), kRate, 5.0), middleOfFrames(2500, 250));
}

TEST(PauseFinder, ACountBeyondTheSamplesReadsOnlyWhatExists) {
    Builder b;
    b.frames(1000, -300);
    const std::int64_t cut = PauseFinder::bestPauseOffset(b.samples, b.size() * 4, kRate, 5.0);
    EXPECT_GE(cut, 0);
    EXPECT_LE(cut, b.size());
}
