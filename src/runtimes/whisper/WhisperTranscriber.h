#pragma once

#include "runtimes/whisper/WhisperDecoderBackend.h"
#include "runtimes/whisper/WhisperDecoding.h"
#include "runtimes/whisper/WhisperVocabulary.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mb {

// One decoding pass over a window at one temperature.
struct WhisperWindowDecode {
    std::vector<int32_t> tokens;  // sampled, end-of-text left out
    float sumLogProb = 0.0f;
    float avgLogProb = 0.0f;
    float firstTokenLogProb = 0.0f;
    float noSpeechProb = 0.0f;
    float compressionRatio = 0.0f;
    float temperature = 0.0f;
    bool cancelled = false;
};

// The decoding rules over a backend: prompt, logit filters (special tokens,
// suppression, timestamp rules), greedy or top-k sampling, temperature fallback,
// no-speech skip and seeking window by window through the audio. Used from one
// thread at a time.
class WhisperTranscriber {
public:
    WhisperTranscriber(const WhisperVocabulary& vocabulary, int32_t nVocab, int32_t textContext,
                       WhisperDecoderBackend& backend);

    // contentFrames: mel frames (10 ms) of real audio.
    std::vector<WhisperResult> transcribe(int64_t contentFrames, const WhisperDecodingOptions& options,
                                          const WhisperShouldContinue& shouldContinue);

    // The tokens of the window at `startFrame` alone, decoded once at the options' temperature
    // (no fallback, no seeking, end-of-text left out): for checks against other implementations.
    std::vector<int32_t> decodeWindowTokens(int64_t startFrame, int64_t contentFrames,
                                            const WhisperDecodingOptions& options);

    // Sampled tokens of the last transcription (for statistics).
    int sampledTokens() const { return sampledTokens_; }
    // Time spent choosing tokens from the logits (the rules, the normaliser, the pick).
    double choiceMs() const { return choiceMs_; }

    // The filters applied to the logits before a token is chosen; `sampled` are the
    // tokens sampled so far in this window. Returns the filtered logits' log-sum-exp (the
    // rules compute it anyway; a step then needs no pass of its own). Public for tests of the rules.
    double applyFilters(std::vector<float>& logits, const std::vector<int32_t>& sampled,
                      const WhisperDecodingOptions& options) const;

    static float compressionRatio(const std::string& text);

private:
    WhisperWindowDecode decodeWindow(const std::vector<int32_t>& prompt, float temperature, double windowSeconds,
                                     const WhisperDecodingOptions& options, const WhisperShouldContinue& shouldContinue,
                                     WhisperProgress progress);
    int32_t detectLanguage();
    // The forced language's token, else the one detected on the window just encoded
    // (nothing for English-only models).
    std::optional<int32_t> languageFor(const WhisperDecodingOptions& options);
    std::vector<int32_t> promptFor(std::optional<int32_t> languageToken, const WhisperDecodingOptions& options) const;
    int32_t choose(const std::vector<float>& logits, float temperature, int topK);

    const WhisperVocabulary& vocabulary_;
    int32_t nVocab_;
    int32_t textContext_;
    WhisperDecoderBackend& backend_;
    std::mt19937 rng_;
    std::vector<int32_t> order_;  // choose()'s: a vocabulary's worth, kept from step to step
    int sampledTokens_ = 0;
    double choiceMs_ = 0.0;
};

}  // namespace mb
