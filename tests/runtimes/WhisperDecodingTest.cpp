#include "runtimes/whisper/WhisperTranscriber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace mb {
namespace {

constexpr int32_t kVocab = 51865;

// " w<id>" below 2000 (readable in expectations), a lone space at 220 as in the real
// vocabulary, and eight letters of no pattern from 2000 on (text that barely compresses).
WhisperVocabulary testVocabulary() {
    std::vector<std::string> pieces;
    uint32_t state = 12345;
    for (int i = 0; i < 50257; ++i) {
        if (i == 220) {
            pieces.emplace_back(" ");
        } else if (i < 2000) {
            pieces.push_back(" w" + std::to_string(i));
        } else {
            std::string p = " ";
            for (int j = 0; j < 8; ++j) {
                state = state * 1664525u + 1013904223u;
                const int c = int((state >> 24) % 52);
                p += char(c < 26 ? 'a' + c : 'A' + c - 26);
            }
            pieces.push_back(p);
        }
    }
    return WhisperVocabulary(pieces, *WhisperSpecialTokens::forVocabularySize(kVocab), kVocab);
}

const WhisperSpecialTokens& sp() {
    static const auto s = *WhisperSpecialTokens::forVocabularySize(kVocab);
    return s;
}
int32_t ts(double seconds) { return sp().timestampBegin + int32_t(seconds / 0.02 + 0.5); }

// Logits written by a script: window start frame and the tokens fed since the
// last reset (prompt included) in, logits out.
class ScriptedBackend : public WhisperDecoderBackend {
public:
    using Script = std::function<void(int64_t window, const std::vector<int32_t>& fed, std::vector<float>& logits)>;
    explicit ScriptedBackend(Script s, int32_t nVocab = kVocab) : script_(std::move(s)), logits_(size_t(nVocab)) {}

    void encodeWindow(int64_t startFrame) override {
        window_ = startFrame;
        windows.push_back(startFrame);
    }
    void resetDecoder() override { fed_.clear(); }
    const float* decode(int32_t token, bool wantLogits) override {
        ++decodeCalls;
        fed_.push_back(token);
        if (!wantLogits) return nullptr;
        std::fill(logits_.begin(), logits_.end(), 0.0f);
        script_(window_, fed_, logits_);
        return logits_.data();
    }

    std::vector<int64_t> windows;
    int decodeCalls = 0;

private:
    Script script_;
    int64_t window_ = 0;
    std::vector<int32_t> fed_;
    std::vector<float> logits_;
};

// Sampled tokens: what was fed after the prompt of sot, language, task.
std::vector<int32_t> sampledOf(const std::vector<int32_t>& fed) {
    return fed.size() > 3 ? std::vector<int32_t>(fed.begin() + 3, fed.end()) : std::vector<int32_t>{};
}

// A script that emits `tokens` one after another, then end-of-text.
ScriptedBackend::Script emit(std::vector<int32_t> tokens) {
    return [tokens](int64_t, const std::vector<int32_t>& fed, std::vector<float>& l) {
        const auto s = sampledOf(fed);
        if (fed.size() < 3) return;
        l[size_t(s.size() < tokens.size() ? tokens[s.size()] : sp().eot)] = 20.0f;
    };
}

WhisperDecodingOptions plainOptions() {
    WhisperDecodingOptions o;
    o.language = "en";
    o.compressionRatioThreshold.reset();
    o.logProbThreshold.reset();
    o.noSpeechThreshold.reset();
    return o;
}

TEST(WhisperDecoding, FiltersFollowTheTimestampRules) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend(emit({}));
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    struct Case {
        const char* name;
        std::vector<int32_t> sampled;
        std::vector<std::pair<int32_t, float>> boosts;
        std::function<void(WhisperDecodingOptions&)> configure;
        int32_t expected;
    };
    const std::vector<Case> cases{
        {"after text and a timestamp only a timestamp or the end", {ts(0), 100, ts(1)}, {{300, 9}, {ts(1.5), 5}}, {}, ts(1.5)},
        {"a closing timestamp may equal the opening one", {ts(0), 100, ts(1)}, {{300, 9}, {ts(0.5), 6}, {ts(1), 5}}, {}, ts(1)},
        {"after a pair of timestamps text follows", {ts(0), 100, ts(1), ts(1)}, {{ts(2), 9}, {101, 5}}, {}, 101},
        {"a first timestamp is followed by text", {ts(0)}, {{ts(2), 9}, {101, 5}}, {}, 101},
        {"timestamps never go back", {ts(0), 100, ts(1), ts(1), 101}, {{ts(0.5), 9}, {ts(1), 5}}, {}, ts(1)},
        {"a new segment starts after the last one under the strict rules", {ts(0), 100, ts(1), ts(1), 101},
         {{ts(1), 9}, {ts(1.2), 5}}, [](WhisperDecodingOptions& o) { o.allowRepeatedTimestamps = false; }, ts(1.2)},
        {"the maximum initial timestamp", {}, {{ts(3), 9}, {ts(0.8), 5}}, [](WhisperDecodingOptions& o) { o.maxInitialTimestamp = 1.0f; }, ts(0.8)},
        {"the first token may be text", {}, {{100, 9}, {ts(0), 5}}, {}, 100},
        {"the strict rules start with a timestamp", {}, {{100, 9}, {ts(0), 5}},
         [](WhisperDecodingOptions& o) { o.forceInitialTimestamp = true; }, ts(0)},
        {"timestamps together likelier than any text", {ts(0), 100},
         {{101, 3.0f}, {ts(1), 2.5f}, {ts(1.02), 2.5f}, {ts(1.04), 2.5f}}, {}, ts(1)},
        {"blank suppressed at the first step", {}, {{220, 15}, {sp().eot, 14}, {100, 12}},
         [](WhisperDecodingOptions& o) { o.suppressBlank = true; }, 100},
        {"special tokens never appear", {ts(0), 100}, {{sp().translate, 15}, {sp().firstLanguage + 3, 15}, {sp().noTimestamps, 15}, {101, 12}}, {}, 101},
        {"no timestamps at all when they are off", {100}, {{ts(1), 9}, {101, 5}},
         [](WhisperDecodingOptions& o) { o.withoutTimestamps = true; }, 101},
        {"suppressed tokens", {100}, {{102, 15}, {101, 12}}, [](WhisperDecodingOptions& o) { o.suppressTokens = {102}; }, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperDecodingOptions o = plainOptions();
        if (c.configure) c.configure(o);
        std::vector<float> logits(kVocab, 0.0f);
        for (auto [id, v] : c.boosts) logits[size_t(id)] = v;
        const double norm = t.applyFilters(logits, c.sampled, o);
        EXPECT_EQ(int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin()), c.expected);
        // The log-normaliser handed back is the filtered logits' own (the steps' log-probabilities use it).
        double sum = 0.0;
        for (float v : logits) sum += std::exp(double(v));
        EXPECT_NEAR(norm, std::log(sum), 1e-9);
    }
}

TEST(WhisperDecoding, TimestampPairsBecomeSegmentsAndSeekFollowsTheLastPair) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend([](int64_t window, const std::vector<int32_t>& fed, std::vector<float>& l) {
        if (fed.size() < 3) return;
        const std::vector<int32_t> first{ts(0), 100, ts(4), ts(4), 101, ts(20), ts(20), 102};
        const std::vector<int32_t> second{ts(0), 103, ts(10)};
        const auto& script = window == 0 ? first : second;
        const auto s = sampledOf(fed);
        l[size_t(s.size() < script.size() ? script[s.size()] : sp().eot)] = 20.0f;
    });
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    const auto results = t.transcribe(4500, plainOptions(), {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].language, "en");
    const auto& segs = results[0].segments;
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_DOUBLE_EQ(segs[0].start, 0.0);
    EXPECT_NEAR(segs[0].end, 4.0, 1e-9);
    EXPECT_EQ(segs[0].text, " w100");
    EXPECT_EQ(segs[0].tokens, (std::vector<int32_t>{ts(0), 100, ts(4)}));
    EXPECT_NEAR(segs[1].start, 4.0, 1e-9);
    EXPECT_NEAR(segs[1].end, 20.0, 1e-9);
    // Text after the last pair is decoded again from the last timestamp on.
    EXPECT_EQ(backend.windows, (std::vector<int64_t>{0, 2000}));
    EXPECT_NEAR(segs[2].start, 20.0, 1e-9);
    EXPECT_NEAR(segs[2].end, 30.0, 1e-9);
    EXPECT_EQ(segs[2].text, " w103");
}

TEST(WhisperDecoding, ARepetitiveWindowIsDecodedAgainAtAHigherTemperature) {
    const auto vocab = testVocabulary();
    // At temperature 0 the script repeats one token; sampling mostly takes one of four
    // others that change with the token before.
    ScriptedBackend backend([](int64_t, const std::vector<int32_t>& fed, std::vector<float>& l) {
        if (fed.size() < 3) return;
        if (sampledOf(fed).size() >= 40) {
            l[size_t(sp().eot)] = 30.0f;
            return;
        }
        l[1000] = 10.0f;
        const uint32_t prev = uint32_t(fed.back());
        for (uint32_t i = 1; i < 5; ++i) l[size_t(2000 + (prev * 7919u + i * 104729u) % 40000u)] = 10.0f - 0.01f * float(i);
    });
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    WhisperDecodingOptions o = plainOptions();
    o.withoutTimestamps = true;
    o.compressionRatioThreshold = 2.0f;
    const auto results = t.transcribe(1000, o, {});
    ASSERT_EQ(results[0].segments.size(), 1u);
    EXPECT_GT(results[0].segments[0].temperature, 0.0f);
    EXPECT_LE(results[0].segments[0].compressionRatio, 2.0f);

    o.compressionRatioThreshold.reset();
    const auto greedy = t.transcribe(1000, o, {});
    EXPECT_EQ(greedy[0].segments[0].temperature, 0.0f);
    EXPECT_GT(greedy[0].segments[0].compressionRatio, 2.0f);
}

TEST(WhisperDecoding, ASilentWindowIsSkipped) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend([](int64_t window, const std::vector<int32_t>& fed, std::vector<float>& l) {
        if (fed.size() == 1) {
            if (window == 0) l[size_t(sp().noSpeech)] = 15.0f;  // no speech in the first window
            return;
        }
        if (fed.size() < 3) return;
        const auto s = sampledOf(fed);
        if (window == 0) {
            // Unsure text: every text token alike.
            if (s.size() >= 3) l[size_t(sp().eot)] = 12.0f;
            return;
        }
        const std::vector<int32_t> script{ts(0), 100, ts(2)};
        l[size_t(s.size() < script.size() ? script[s.size()] : sp().eot)] = 20.0f;
    });
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    WhisperDecodingOptions o = plainOptions();
    o.noSpeechThreshold = 0.3f;
    o.logProbThreshold = -0.7f;
    const auto results = t.transcribe(4000, o, {});
    ASSERT_EQ(results[0].segments.size(), 1u);
    EXPECT_NEAR(results[0].segments[0].start, 30.0, 1e-9);
    EXPECT_NEAR(results[0].segments[0].end, 32.0, 1e-9);
}

TEST(WhisperDecoding, ASegmentStartingInTheLastSecondOfAFullWindowMovesToTheNextWindow) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend([](int64_t window, const std::vector<int32_t>& fed, std::vector<float>& l) {
        if (fed.size() < 3) return;
        const std::vector<int32_t> first{ts(0), 100, ts(10), ts(10), 101, ts(29.5), ts(29.5), 102, ts(29.9)};
        const std::vector<int32_t> second{ts(0), 103, ts(2)};
        const auto& script = window == 0 ? first : second;
        const auto s = sampledOf(fed);
        l[size_t(s.size() < script.size() ? script[s.size()] : sp().eot)] = 20.0f;
    });
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    const auto results = t.transcribe(4500, plainOptions(), {});
    EXPECT_EQ(backend.windows, (std::vector<int64_t>{0, 2950}));
    const auto& segs = results[0].segments;
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[1].text, " w101");
    EXPECT_NEAR(segs[2].start, 29.5, 1e-9);
    EXPECT_EQ(segs[2].text, " w103");
}

TEST(WhisperDecoding, DecodingStartsAtTheClipStartAndTimesStayFromTheFirstSample) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend(emit({ts(0), 100, ts(2)}));
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    WhisperDecodingOptions o = plainOptions();
    o.clipTimestamps = {12.5f};
    const auto results = t.transcribe(2000, o, {});
    EXPECT_EQ(backend.windows.front(), 1250);
    ASSERT_FALSE(results[0].segments.empty());
    EXPECT_NEAR(results[0].segments[0].start, 12.5, 1e-9);
    EXPECT_NEAR(results[0].segments[0].end, 14.5, 1e-9);
}

// The first token may be text: the segment it opens starts at the window's start, not at
// a time read from a text token's id as if it were a timestamp (which lies far before 0).
TEST(WhisperDecoding, ASegmentOpeningWithTextStartsAtTheWindowStart) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend(emit({10343, ts(3.36), ts(3.36), 101, ts(5)}));
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    for (const float clipStart : {0.0f, 12.5f}) {
        SCOPED_TRACE("window at " + std::to_string(clipStart) + " s");
        WhisperDecodingOptions o = plainOptions();
        o.clipTimestamps = {clipStart};
        const auto results = t.transcribe(2000, o, {});
        const auto& segs = results[0].segments;
        ASSERT_EQ(segs.size(), 2u);
        EXPECT_EQ(segs[0].tokens.front(), 10343);
        EXPECT_NEAR(segs[0].start, clipStart, 1e-9);
        EXPECT_NEAR(segs[0].end, clipStart + 3.36, 1e-9);
        EXPECT_NEAR(segs[1].start, clipStart + 3.36, 1e-9);
        EXPECT_NEAR(segs[1].end, clipStart + 5.0, 1e-9);
    }
}

TEST(WhisperDecoding, ATimestampPastTheAudioEndsTheWindowAtTheAudio) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend(emit({ts(0), 100, ts(9), 101, 102, 103}));
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    const auto results = t.transcribe(500, plainOptions(), {});
    ASSERT_EQ(results[0].segments.size(), 1u);
    EXPECT_NEAR(results[0].segments[0].end, 5.0, 1e-9);
    EXPECT_EQ(results[0].segments[0].text, " w100");
}

TEST(WhisperDecoding, TheLanguageIsDetectedOnTheFirstWindowWhenNotForced) {
    const auto vocab = testVocabulary();
    const int32_t german = *vocab.languageToken("de");
    std::vector<std::vector<int32_t>> prompts;
    ScriptedBackend backend([&](int64_t, const std::vector<int32_t>& fed, std::vector<float>& l) {
        if (fed.size() == 1) {
            l[size_t(german)] = 5.0f;
            l[size_t(german + 1)] = 4.0f;
            return;
        }
        if (fed.size() == 3) prompts.push_back(fed);
        const auto s = sampledOf(fed);
        const std::vector<int32_t> script{ts(0), 100, ts(1)};
        l[size_t(s.size() < script.size() ? script[s.size()] : sp().eot)] = 20.0f;
    });
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    WhisperDecodingOptions o = plainOptions();
    o.language.reset();
    const auto results = t.transcribe(200, o, {});
    EXPECT_EQ(results[0].language, "de");
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0], (std::vector<int32_t>{sp().sot, german, sp().transcribe}));
    // A forced regional code names the language.
    o.language = "de-AT";
    EXPECT_EQ(t.transcribe(200, o, {})[0].language, "de");
}

TEST(WhisperDecoding, EnglishOnlyModelsTakeNoLanguageOrTaskInTheirPrompt) {
    constexpr int32_t kEnglishVocab = 51864;
    const auto special = *WhisperSpecialTokens::forVocabularySize(kEnglishVocab);
    EXPECT_EQ(special.eot, 50256);
    EXPECT_EQ(special.timestampBegin, 50363);
    std::vector<std::string> pieces;
    for (int i = 0; i < 50256; ++i) pieces.push_back(" w" + std::to_string(i));
    const WhisperVocabulary vocab(pieces, special, kEnglishVocab);
    std::vector<int32_t> prompt;
    ScriptedBackend backend(
        [&](int64_t, const std::vector<int32_t>& fed, std::vector<float>& l) {
            if (prompt.empty()) prompt = fed;
            const std::vector<int32_t> script{special.timestampBegin, 100, special.timestampBegin + 50};
            const size_t s = fed.size() - 1;
            l[size_t(s < script.size() ? script[s] : special.eot)] = 20.0f;
        },
        kEnglishVocab);
    WhisperTranscriber t(vocab, kEnglishVocab, 448, backend);
    WhisperDecodingOptions o = plainOptions();
    o.language = "de";
    const auto results = t.transcribe(300, o, {});
    EXPECT_EQ(prompt, std::vector<int32_t>{special.sot});
    EXPECT_EQ(results[0].language, "en");
    ASSERT_EQ(results[0].segments.size(), 1u);
    EXPECT_EQ(results[0].segments[0].text, " w100");
}

TEST(WhisperDecoding, CancellationStopsBeforeTheNextToken) {
    const auto vocab = testVocabulary();
    ScriptedBackend backend(emit(std::vector<int32_t>(100, 100)));
    WhisperTranscriber t(vocab, kVocab, 448, backend);
    int callsAtCancel = -1;
    const auto results = t.transcribe(1000, plainOptions(), [&](const WhisperProgress& p) {
        if (p.tokens < 5) return true;
        callsAtCancel = backend.decodeCalls;
        return false;
    });
    EXPECT_EQ(backend.decodeCalls, callsAtCancel);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].segments.empty());
}

}  // namespace
}  // namespace mb
