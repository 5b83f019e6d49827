#pragma once

#include "runtimes/llm/text/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace mb::llm {

struct GenerationConfig {
    // Generation ends at any of these (end-of-sequence ids of both files, no duplicates).
    std::vector<int32_t> stopTokenIds;
    // The beginning-of-sequence id, when the tokenizer declares one.
    std::optional<int32_t> bosTokenId;
    // tokenizer_config.json's add_bos_token: the prompt must start with bosTokenId. Chat
    // templates usually write it themselves; prepend it only when the ids don't start with it.
    bool addBosToken = false;
};

// generation_config.json's eos_token_id (one id or a list) and tokenizer_config.json's
// eos_token (a string or {"content": …}) and bos_token; both files are optional, a malformed
// one is an LlmTextError.
GenerationConfig loadGenerationConfig(const std::filesystem::path& snapshotDir, const Tokenizer& tokenizer);

}  // namespace mb::llm
