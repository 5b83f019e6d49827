#include "runtimes/whisper/WhisperVocabulary.h"

#include <algorithm>
#include <cctype>

namespace mb {

std::optional<WhisperSpecialTokens> WhisperSpecialTokens::forVocabularySize(int32_t nVocab) {
    constexpr int32_t kTimestamps = 1501;  // 0.00 s to 30.00 s in steps of 0.02 s
    WhisperSpecialTokens t;
    if (nVocab == 51864) {
        t.eot = 50256;
        t.sot = 50257;
        t.firstLanguage = 50258;
        t.languageCount = 0;
        t.translate = 50357;
        t.multilingual = false;
    } else {
        // End-of-text, start-of-transcript, the languages, six more specials, the timestamps.
        const int32_t languages = nVocab - 50259 - 6 - kTimestamps;
        if (languages < 99 || languages > int32_t(whisperLanguageCodes().size())) return std::nullopt;
        t.eot = 50257;
        t.sot = 50258;
        t.firstLanguage = 50259;
        t.languageCount = languages;
        t.translate = 50259 + languages;
        t.multilingual = true;
    }
    t.transcribe = t.translate + 1;
    t.startOfLm = t.translate + 2;
    t.startOfPrevious = t.translate + 3;
    t.noSpeech = t.translate + 4;
    t.noTimestamps = t.translate + 5;
    t.timestampBegin = t.translate + 6;
    return t;
}

const std::vector<std::string>& whisperLanguageCodes() {
    static const std::vector<std::string> codes{
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

WhisperVocabulary::WhisperVocabulary(std::vector<std::string> pieces, WhisperSpecialTokens special, int32_t size)
    : pieces_(std::move(pieces)), special_(special), size_(size) {}

std::string WhisperVocabulary::decode(const std::vector<int32_t>& ids) const {
    std::string out;
    for (int32_t id : ids) {
        if (isText(id) && size_t(id) < pieces_.size()) out += pieces_[size_t(id)];
    }
    return out;
}

std::optional<int32_t> WhisperVocabulary::find(const std::string& piece) const {
    const int32_t limit = std::min<int32_t>(int32_t(pieces_.size()), special_.eot);
    for (int32_t i = 0; i < limit; ++i) {
        if (pieces_[size_t(i)] == piece) return i;
    }
    return std::nullopt;
}

std::optional<int32_t> WhisperVocabulary::languageToken(const std::string& code) const {
    std::string base;
    for (char c : code) {
        if (c == '-' || c == '_') break;
        base += char(std::tolower(static_cast<unsigned char>(c)));
    }
    // English-only models take no language token in their prompt.
    if (!special_.multilingual) return std::nullopt;
    const auto& codes = whisperLanguageCodes();
    for (int32_t i = 0; i < special_.languageCount; ++i) {
        if (codes[size_t(i)] == base) return special_.firstLanguage + i;
    }
    return std::nullopt;
}

std::string WhisperVocabulary::languageCode(int32_t token) const {
    if (!special_.multilingual) return "en";
    const int32_t i = token - special_.firstLanguage;
    if (i < 0 || i >= special_.languageCount) return {};
    return whisperLanguageCodes()[size_t(i)];
}

}  // namespace mb
