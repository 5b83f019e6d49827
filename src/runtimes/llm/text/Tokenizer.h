#pragma once

#include "runtimes/llm/text/RenderedPrompt.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mb::llm {

// A snapshot's tokenizer, read from tokenizer.json (byte-level BPE or SentencePiece-style BPE
// with byte fallback). Immutable after load; safe to use from several threads.
class Tokenizer {
public:
    struct Impl;

    // Throws LlmTextError naming the file and the problem.
    static std::shared_ptr<const Tokenizer> load(const std::filesystem::path& snapshotDir);

    // Ids of the text. Added tokens that are not special are always matched; special ones only
    // when matchSpecialTokens is true. No BOS or other token is added.
    std::vector<int32_t> encode(std::string_view text, bool matchSpecialTokens) const;
    // The whole prompt as one text, matching special tokens only outside its untrusted ranges.
    std::vector<int32_t> encodePrompt(const RenderedPrompt& prompt) const;
    // Text of the ids; invalid UTF-8 becomes U+FFFD. Ids outside the vocabulary are dropped.
    std::string decode(std::span<const int32_t> ids) const;
    // The id of a vocabulary entry or added token, by its exact text.
    std::optional<int32_t> tokenId(std::string_view token) const;
    // The number of ids: one past the largest id of the vocabulary and the added tokens.
    size_t vocabularySize() const;

    // The text of one id as stored (e.g. "Ġthe", "<|im_end|>"); empty when unknown.
    std::string tokenText(int32_t id) const;
    // True for added tokens flagged special.
    bool isSpecial(int32_t id) const;
    // The raw bytes one id decodes to, before UTF-8 is checked (used by the streaming decoder).
    std::string tokenBytes(int32_t id) const;

    explicit Tokenizer(std::unique_ptr<Impl> impl);
    ~Tokenizer();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mb::llm
