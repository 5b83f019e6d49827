#include "ParakeetTestSupport.h"

#include "runtimes/parakeet/ParakeetTdt.h"
#include "runtimes/parakeet/ParakeetText.h"
#include "runtimes/parakeet/ParakeetTranscriber.h"

#include <gtest/gtest.h>

#include <map>

namespace mb {
namespace {

constexpr int kBlank = 9;
const std::vector<int> kDurations{0, 1, 2, 3, 4};

struct TdtCase {
    const char* name;
    int frames;
    // Choices per frame, used in order each time the frame is visited.
    std::map<int, std::vector<TdtChoice>> script;
    std::vector<std::tuple<int, int, int>> expected;  // token, frame, duration
    std::vector<int> visited;                          // frames the joint saw, in order
};

class TdtRules : public ::testing::TestWithParam<TdtCase> {};

TEST_P(TdtRules, GreedyLoopFollowsTheDurationRules) {
    const TdtCase& c = GetParam();
    std::map<int, size_t> used;
    std::vector<int> visited, advanced;
    const auto out = tdtGreedyDecode(
        c.frames, kBlank, kDurations, 10,
        [&](int t) {
            visited.push_back(t);
            const auto& s = c.script.at(t);
            return s[std::min(used[t]++, s.size() - 1)];
        },
        [&](int token) { advanced.push_back(token); });
    std::vector<std::tuple<int, int, int>> got;
    for (const auto& e : out) got.emplace_back(e.token, e.frame, e.duration);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(visited, c.visited);
    // The predictor moves on exactly once per emitted token.
    EXPECT_EQ(advanced.size(), out.size());
}

std::vector<std::tuple<int, int, int>> tenOnFrame0() {
    std::vector<std::tuple<int, int, int>> v;
    for (int i = 0; i < 10; ++i) v.emplace_back(3, 0, 0);
    v.emplace_back(4, 1, 1);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TdtRules,
    ::testing::Values(
        TdtCase{"blankAdvancesByItsDuration", 6, {{0, {{kBlank, 3}}}, {3, {{kBlank, 0}}}, {4, {{2, 2}}}},
                {{2, 4, 2}}, {0, 3, 4}},
        TdtCase{"blankWithDurationZeroStillMoves", 2, {{0, {{kBlank, 0}}}, {1, {{kBlank, 0}}}}, {}, {0, 1}},
        TdtCase{"durationsOneToFour", 12, {{0, {{1, 1}}}, {1, {{2, 2}}}, {3, {{3, 3}}}, {6, {{4, 4}}}, {10, {{kBlank, 4}}}},
                {{1, 0, 1}, {2, 1, 2}, {3, 3, 3}, {4, 6, 4}}, {0, 1, 3, 6, 10}},
        TdtCase{"durationZeroStaysOnTheFrame", 2, {{0, {{5, 0}, {6, 1}}}, {1, {{kBlank, 1}}}}, {{5, 0, 0}, {6, 0, 1}},
                {0, 0, 1}},
        TdtCase{"tenSymbolLimit", 2, {{0, {{3, 0}}}, {1, {{4, 1}}}}, tenOnFrame0(),
                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string M = "\xE2\x96\x81";  // the word-start mark

TEST(ParakeetText, TextTokenAndWordTimes) {
    // 0 <unk>, 1 control, 2 "▁Hel", 3 "lo", 4 "▁world", 5 "▁,", 6 "!", 7 "<0x41>", 8 "▁"
    const ParakeetDetokenizer text({"<unk>", "<|endoftext|>", M + "Hel", "lo", M + "world", M + ",", "!", "<0x41>", M});
    EXPECT_TRUE(text.isPunctuation(U'!'));
    EXPECT_FALSE(text.isPunctuation(U','));  // only in a marked piece
    const std::vector<TdtEmission> e{{2, 0, 2}, {3, 2, 1}, {1, 3, 0}, {0, 3, 0}, {4, 5, 4},
                                     {6, 20, 1}, {8, 22, 0}, {7, 22, 1}};
    const ParakeetTranscript t = text.transcript(e, 0.08);
    EXPECT_EQ(t.text, "Hello world! A");
    ASSERT_EQ(t.tokens.size(), 6u);  // control pieces and <unk> dropped
    EXPECT_EQ(t.tokens[0].text, M + "Hel");
    EXPECT_DOUBLE_EQ(t.tokens[0].start, 0.0);
    EXPECT_DOUBLE_EQ(t.tokens[0].end, 0.16);
    // Late punctuation sits at the end of the token before it.
    EXPECT_EQ(t.tokens[3].text, "!");
    EXPECT_DOUBLE_EQ(t.tokens[3].start, 0.72);
    EXPECT_DOUBLE_EQ(t.tokens[3].end, 0.72);
    EXPECT_EQ(t.tokens[5].text, "A");
    ASSERT_EQ(t.words.size(), 3u);
    EXPECT_EQ(t.words[0].text, "Hello");
    EXPECT_DOUBLE_EQ(t.words[0].start, 0.0);
    EXPECT_NEAR(t.words[0].end, 0.24, 1e-9);
    EXPECT_EQ(t.words[1].text, "world!");
    EXPECT_DOUBLE_EQ(t.words[1].start, 0.40);
    EXPECT_NEAR(t.words[1].end, 0.72, 1e-9);
    EXPECT_EQ(t.words[2].text, "A");
    EXPECT_NEAR(t.words[2].start, 1.76, 1e-9);
}

TEST(ParakeetWindows, LongAudioIsCutAtTheQuietestFrameBoundary) {
    std::vector<float> s = test::testSpeech(16000 * 20);
    // Silence around 8.8 s, inside the last sixth of a 10 s window.
    for (int64_t i = 16000 * 88 / 10 - 800; i < 16000 * 88 / 10 + 800; ++i) s[size_t(i)] = 0;
    const auto w = ParakeetTranscriber::windows(s.data(), int64_t(s.size()), 16000 * 10);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0].first, 0);
    EXPECT_EQ(w[0].second, 16000 * 88 / 10);
    EXPECT_EQ(w[0].second % ParakeetTranscriber::kSamplesPerFrame, 0);
    for (size_t i = 1; i < w.size(); ++i) {
        EXPECT_EQ(w[i].first, w[i - 1].second);
        EXPECT_LE(w[i].second - w[i].first, 16000 * 10);
    }
    EXPECT_EQ(w.back().second, int64_t(s.size()));
}

TEST(ParakeetTranscriberTest, WindowedTranscriptionKeepsTimesAndCancels) {
    auto model = ParakeetModel::load(test::tinyParakeetModel());
    ParakeetTranscriber transcriber(model, 2);
    const std::vector<float> s = test::testSpeech(16000 * 6);
    ParakeetPredictorState state;
    const ParakeetTranscript whole = transcriber.transcribe(s.data(), int64_t(s.size()), state);
    EXPECT_EQ(transcriber.lastTimings().windows, 1);

    transcriber.setMaxWindowSamples(16000 * 2);
    ParakeetPredictorState windowed;
    const ParakeetTranscript parts = transcriber.transcribe(s.data(), int64_t(s.size()), windowed);
    EXPECT_GE(transcriber.lastTimings().windows, 3);
    for (const auto& t : parts.tokens) {
        EXPECT_GE(t.start, 0.0);
        EXPECT_LE(t.end, 6.0 + 4 * 0.08);
    }
    (void)whole;

    CancellationToken cancel;
    cancel.cancel();
    ParakeetPredictorState cancelled;
    EXPECT_THROW(transcriber.transcribe(s.data(), int64_t(s.size()), cancelled, cancel), CancellationError);
    // Too short for two feature frames: nothing, no failure.
    ParakeetPredictorState tiny;
    EXPECT_TRUE(transcriber.transcribe(s.data(), 200, tiny).text.empty());
}

}  // namespace
}  // namespace mb
