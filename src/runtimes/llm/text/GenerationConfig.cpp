/*
 * Collects the ids that end generation and the beginning-of-sequence id from a snapshot's two
 * config files. Ids and token names are both checked against the tokenizer, so what comes out
 * refers to its vocabulary.
 */
#include "runtimes/llm/text/GenerationConfig.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/SnapshotJson.h"

#include <algorithm>

namespace mb::llm {

GenerationConfig loadGenerationConfig(const std::filesystem::path& snapshotDir, const Tokenizer& tokenizer)
{
    GenerationConfig config;
    auto addStop = [&config](int32_t id) {
        if (std::find(config.stopTokenIds.begin(), config.stopTokenIds.end(), id) == config.stopTokenIds.end())
            config.stopTokenIds.push_back(id);
    };
    const JsonValue generation = readJsonObject(snapshotDir / "generation_config.json", false);
    const JsonValue& eos = generation["eos_token_id"];
    // A single id is treated as a list of one, so both forms take the same checks.
    const std::vector<JsonValue> eosIds = eos.isArray() ? eos.items : std::vector<JsonValue>{eos};
    for (const auto& v : eosIds) {
        if (v.isNull()) continue;
        const double d = v.num;
        // Turns down fractions such as 1.5, negative numbers and ids at or past the vocabulary
        // size.
        if (!v.isNumber() || d < 0 || d != static_cast<int32_t>(d) || static_cast<size_t>(d) >= tokenizer.vocabularySize())
            throw LlmTextError("generation_config.json: eos_token_id is not a token id");
        addStop(static_cast<int32_t>(d));
    }

    const JsonValue tokenizerConfig = readJsonObject(snapshotDir / "tokenizer_config.json", false);
    // A token that is not declared gives nullopt; one that is declared but unknown to the
    // tokenizer throws.
    auto idOf = [&tokenizer](const JsonValue& v, const char* key) -> std::optional<int32_t> {
        const std::string name = tokenContent(v);
        if (name.empty()) return std::nullopt;
        const auto id = tokenizer.tokenId(name);
        if (!id) throw LlmTextError(std::string("tokenizer_config.json: ") + key + " '" + name + "' is not a token");
        return id;
    };
    if (const auto id = idOf(tokenizerConfig["eos_token"], "eos_token")) addStop(*id);
    config.bosTokenId = idOf(tokenizerConfig["bos_token"], "bos_token");
    // Stays false without a bos token, so a true flag guarantees that bosTokenId has a value.
    config.addBosToken = tokenizerConfig["add_bos_token"].boolOr(false) && config.bosTokenId.has_value();
    return config;
}

}  // namespace mb::llm
