#pragma once

#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/llm/LlmContext.h"
#include "runtimes/llm/LlmModel.h"
#include "runtimes/llm/text/ChatMessage.h"
#include "runtimes/llm/text/ChatTemplate.h"
#include "runtimes/llm/text/GenerationConfig.h"
#include "runtimes/llm/text/Tokenizer.h"

#include <QJsonObject>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace mb::llm {

struct GenerationOptions {
    int64_t maxNewTokens = 256;
    // Generation ends at any of these; LlmGenerator::stopTokenIds() gives the snapshot's.
    std::vector<int32_t> stopTokenIds;
    // Checked between prefill steps and between tokens; generation ends when it is set.
    const std::atomic<bool>* cancelled = nullptr;
    // A prompt position worth keeping the model state at for the next call (e.g. the end of
    // the system turn); -1 when none.
    int64_t checkpoint = -1;
};

struct GenerationStatistics {
    int64_t promptTokens = 0;
    int64_t reusedTokens = 0;  // prompt tokens whose state was kept from an earlier call
    int64_t generatedTokens = 0;
    double prefillSeconds = 0.0;  // to the first token's logits
    double decodeSeconds = 0.0;
    bool stoppedAtStopToken = false;
    bool cancelled = false;
    std::vector<int32_t> tokens;  // the generated ids, the stop token not included

    double prefillTokensPerSecond() const;
    double decodeTokensPerSecond() const;
};

struct LlmGeneratorOptions {
    int threads = 0;  // 0: every core
    ggml::MatMulPrecision precision = ggml::MatMulPrecision::reduced;
};

// A loaded language model with its tokenizer, chat template and one context: greedy
// generation in streamed text chunks. Prefill runs in steps of 512 tokens; the state after
// the longest prompt prefix shared with the previous call is kept and only the rest is
// prefilled. Owns its pool of worker threads; single-thread: one call at a time (one
// generation per model context).
class LlmGenerator {
public:
    // Reads the weights (progress: the fraction of them read), tokenizer, chat template
    // and generation settings of a snapshot folder. LlmError or LlmTextError name the file.
    static std::unique_ptr<LlmGenerator> load(const std::filesystem::path& folder,
                                              const LlmModel::Progress& progress = {}, const LlmGeneratorOptions& options = {});
    // The same on weights already loaded; the text files come from the model's folder.
    LlmGenerator(std::shared_ptr<const LlmModel> model, const LlmGeneratorOptions& options);

    // Renders the chat template (with add_generation_prompt and the extra context) and
    // tokenises it, message contents without special-token matching; adds the BOS token
    // where the tokenizer asks for one and the template did not write it. LlmError when the
    // snapshot has no chat template.
    std::vector<int32_t> prepare(const std::vector<ChatMessage>& messages, const QJsonObject& extraContext) const;

    // Generates greedily after `prompt`, handing each completed piece of text to onChunk.
    GenerationStatistics generate(const std::vector<int32_t>& prompt, const GenerationOptions& options,
                                  const std::function<void(std::string_view)>& onChunk);

    const std::vector<int32_t>& stopTokenIds() const { return generation_.stopTokenIds; }
    const LlmModel& model() const { return *model_; }
    const Tokenizer& tokenizer() const { return *tokenizer_; }
    int threads() const { return pool_.size(); }

    static constexpr int64_t kPrefillStep = 512;

private:
    // Puts the context at the longest reusable prefix of `prompt`; returns its length.
    // How many leading prompt tokens the previous call already ran (never the last one).
    size_t sharedPrefix(const std::vector<int32_t>& prompt) const;
    // Brings the state to the longest reusable prefix of `shared` tokens; returns its length.
    int64_t reuse(const std::vector<int32_t>& prompt, size_t shared);
    // Keeps the state at the current position among the kept ones, or as the state before
    // the prompt's last token (a prompt asked again, or extended, starts there).
    void keepState(bool beforeLastToken);

    std::shared_ptr<const LlmModel> model_;
    ggml::ThreadPool pool_;
    LlmContext context_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<ChatTemplate> template_;  // absent when the snapshot has none
    GenerationConfig generation_;
    std::vector<int32_t> history_;  // the tokens the context's state holds
    struct Kept {
        std::vector<int32_t> tokens;
        LlmContext::Saved state;
    };
    std::vector<Kept> kept_;  // the recurrent state at a few earlier positions
    Kept beforeLast_;         // and before the last prompt's last token
    std::vector<float> logits_;
};

}  // namespace mb::llm
