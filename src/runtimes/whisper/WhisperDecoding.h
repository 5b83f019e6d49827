#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mb {

// How one transcription decodes. The engine sets the values it needs on top of
// these defaults.
struct WhisperDecodingOptions {
    // A language code to force ("de", "en-US"); otherwise detected on the first window.
    std::optional<std::string> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 2;
    int sampleLength = 224;  // tokens sampled per window at most
    int topK = 5;            // candidates kept when sampling at a temperature above 0
    bool withoutTimestamps = false;
    std::optional<float> maxInitialTimestamp;  // seconds
    // Pairs of (start, end) seconds to decode; an odd last start runs to the end.
    std::vector<float> clipTimestamps;
    // A full 30 s window hands segments that start this close to its end on to the
    // next window, where they are decoded with their whole context.
    float windowClipTime = 1.0f;
    bool suppressBlank = false;  // no end-of-text or lone space as the first token
    std::vector<int32_t> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold = 0.6f;
    bool skipSpecialTokens = true;  // timestamps written into the text otherwise
    // Stricter timestamp rules, off by default as in the common CPU runtimes: the
    // first token must be a timestamp; a new segment must start after the last
    // timestamp rather than at it.
    bool forceInitialTimestamp = false;
    bool allowRepeatedTimestamps = true;
    uint32_t seed = 0;  // for sampling at temperatures above 0

    // The values the application's speech engine decodes with (no language forced).
    static WhisperDecodingOptions engineValues() {
        WhisperDecodingOptions o;
        o.temperature = 0.0f;
        o.temperatureIncrementOnFallback = 0.2f;
        o.temperatureFallbackCount = 2;
        o.sampleLength = 224;
        o.topK = 5;
        o.windowClipTime = 1.0f;
        o.suppressBlank = false;
        o.compressionRatioThreshold = 2.0f;
        o.logProbThreshold = -0.7f;
        o.firstTokenLogProbThreshold = -1.5f;
        o.noSpeechThreshold = 0.3f;
        return o;
    }
};

struct WhisperSegment {
    double start = 0.0;  // seconds from the first sample
    double end = 0.0;
    std::string text;            // UTF-8
    std::vector<int32_t> tokens;  // timestamps included
    float avgLogProb = 0.0f;
    float noSpeechProb = 0.0f;
    float compressionRatio = 0.0f;
    float temperature = 0.0f;
};

struct WhisperResult {
    std::string language;
    std::vector<WhisperSegment> segments;
};

struct WhisperProgress {
    int window = 0;          // windows begun so far
    double seconds = 0.0;    // where decoding stands, from the first sample
    double totalSeconds = 0.0;
    int tokens = 0;          // tokens sampled in the current window
};

// Asked between tokens and between windows; false stops the transcription, which
// then returns the windows finished before.
using WhisperShouldContinue = std::function<bool(const WhisperProgress&)>;

}  // namespace mb
