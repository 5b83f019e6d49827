#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mb {

// Special token ids of a Whisper vocabulary, derived from its size: English-only
// models have 51864 tokens; multilingual ones have end-of-text 50257, then
// start-of-transcript and the language tokens, and every later special token shifted
// by the number of languages.
struct WhisperSpecialTokens {
    int32_t eot = 0;
    int32_t sot = 0;
    int32_t firstLanguage = 0;
    int32_t languageCount = 0;
    int32_t translate = 0;
    int32_t transcribe = 0;
    int32_t startOfLm = 0;
    int32_t startOfPrevious = 0;
    int32_t noSpeech = 0;
    int32_t noTimestamps = 0;
    int32_t timestampBegin = 0;
    bool multilingual = false;

    // Nothing for a vocabulary size that fits neither layout.
    static std::optional<WhisperSpecialTokens> forVocabularySize(int32_t nVocab);
};

// The languages in Whisper's token order ("en", "zh", "de", …, "yue" last).
const std::vector<std::string>& whisperLanguageCodes();

// The vocabulary: byte strings of the text tokens, plus the special tokens.
class WhisperVocabulary {
public:
    WhisperVocabulary() = default;
    WhisperVocabulary(std::vector<std::string> pieces, WhisperSpecialTokens special, int32_t size);

    const WhisperSpecialTokens& special() const { return special_; }
    int32_t size() const { return size_; }
    bool isTimestamp(int32_t id) const { return id >= special_.timestampBegin; }
    bool isText(int32_t id) const { return id >= 0 && id < special_.eot; }

    // The bytes of the text tokens among `ids`, special tokens left out.
    std::string decode(const std::vector<int32_t>& ids) const;
    // The token whose bytes are exactly `piece`, if any.
    std::optional<int32_t> find(const std::string& piece) const;

    // The language token for a code ("en", or "en-US"/"en_US"), if the model has it.
    std::optional<int32_t> languageToken(const std::string& code) const;
    std::string languageCode(int32_t token) const;

private:
    std::vector<std::string> pieces_;
    WhisperSpecialTokens special_;
    int32_t size_ = 0;
};

}  // namespace mb
