#include "runtimes/llm/LlmGenerator.h"

#include "runtimes/llm/LlmError.h"
#include "runtimes/llm/text/StreamingDecoder.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <thread>

namespace mb::llm {

namespace {

// One kept state covers the usual case, the shared system turn of consecutive calls (a
// Qwen3.5-4B state is 48 MiB: a few of them would be felt).
constexpr size_t kKeptStates = 1;

int defaultThreads(int wanted) {
    if (wanted > 0) return wanted;
    return ggml::usableCoreCount();
}

// The first largest logit, as std::max_element finds it, in vector lanes: the largest of each
// block, then the first block that holds the overall largest is searched for it (a plain search
// of a quarter of a million logits costs a few percent of a decode step).
int32_t argmax(const std::vector<float>& logits) {
    constexpr int64_t kBlock = 4096, kLanes = 16;
    const float* const x = logits.data();
    const int64_t n = int64_t(logits.size());
    int64_t bestBlock = 0;
    float best = n > 0 ? x[0] : 0.0f;
    for (int64_t b = 0; b < n; b += kBlock) {
        const int64_t e = std::min(n, b + kBlock);
        float lanes[kLanes];
        std::fill(lanes, lanes + kLanes, x[b]);
        int64_t i = b;
        for (; i + kLanes <= e; i += kLanes)
            for (int64_t j = 0; j < kLanes; ++j) lanes[j] = x[i + j] > lanes[j] ? x[i + j] : lanes[j];
        float top = *std::max_element(lanes, lanes + kLanes);
        for (; i < e; ++i) top = x[i] > top ? x[i] : top;
        if (top > best) best = top, bestBlock = b;
    }
    const int64_t e = std::min(n, bestBlock + kBlock);
    return int32_t(std::max_element(x + bestBlock, x + e) - x);
}

bool startsWith(const std::vector<int32_t>& ids, const std::vector<int32_t>& prefix) {
    return prefix.size() <= ids.size() && std::equal(prefix.begin(), prefix.end(), ids.begin());
}

// A template of its own file, or one inside tokenizer_config.json.
bool hasChatTemplate(const std::filesystem::path& folder) {
    if (std::filesystem::exists(folder / "chat_template.jinja")) return true;
    QFile f(QString::fromStdString((folder / "tokenizer_config.json").string()));
    if (!f.open(QIODevice::ReadOnly)) return false;
    return QJsonDocument::fromJson(f.readAll()).object().contains("chat_template");
}

}  // namespace

double GenerationStatistics::prefillTokensPerSecond() const {
    return prefillSeconds > 0 ? double(promptTokens - reusedTokens) / prefillSeconds : 0.0;
}

double GenerationStatistics::decodeTokensPerSecond() const {
    return decodeSeconds > 0 && generatedTokens > 1 ? double(generatedTokens - 1) / decodeSeconds : 0.0;
}

std::unique_ptr<LlmGenerator> LlmGenerator::load(const std::filesystem::path& folder,
                                                 const LlmModel::Progress& progress, const LlmGeneratorOptions& options) {
    if (!std::filesystem::is_directory(folder)) throw LlmError(folder.string() + ": not a snapshot folder");
    // The small files first: a missing tokenizer is found before the weights are read.
    if (!std::filesystem::exists(folder / "tokenizer.json"))
        throw LlmError("tokenizer.json: missing from the snapshot folder");
    return std::make_unique<LlmGenerator>(LlmModel::load(folder, progress), options);
}

LlmGenerator::LlmGenerator(std::shared_ptr<const LlmModel> model, const LlmGeneratorOptions& options)
    : model_(std::move(model)),
      pool_(defaultThreads(options.threads)),
      context_(model_, pool_, options.precision, options.precision),
      tokenizer_(Tokenizer::load(model_->folder())),
      generation_(loadGenerationConfig(model_->folder(), *tokenizer_)) {
    if (hasChatTemplate(model_->folder())) template_ = ChatTemplate::load(model_->folder());
    context_.reserve(kPrefillStep);
    logits_.resize(size_t(model_->config().vocab));
    if (int64_t(tokenizer_->vocabularySize()) > model_->config().vocab)
        throw LlmError("tokenizer.json: has " + std::to_string(tokenizer_->vocabularySize()) +
                       " ids, more than the model's vocabulary of " + std::to_string(model_->config().vocab));
}

std::vector<int32_t> LlmGenerator::prepare(const std::vector<ChatMessage>& messages,
                                           const QJsonObject& extraContext) const {
    if (!template_) throw LlmError("tokenizer_config.json: the snapshot has no chat template");
    const RenderedPrompt rendered = template_->render(messages, true, extraContext);
    std::vector<int32_t> ids = tokenizer_->encodePrompt(rendered);
    if (generation_.addBosToken && generation_.bosTokenId && (ids.empty() || ids.front() != *generation_.bosTokenId))
        ids.insert(ids.begin(), *generation_.bosTokenId);
    return ids;
}

size_t LlmGenerator::sharedPrefix(const std::vector<int32_t>& prompt) const {
    // At least the last prompt token runs again: its logits start the answer.
    const size_t limit = std::min(prompt.size() - 1, history_.size());
    size_t shared = 0;
    while (shared < limit && history_[shared] == prompt[shared]) ++shared;
    return shared;
}

int64_t LlmGenerator::reuse(const std::vector<int32_t>& prompt, size_t shared) {
    if (!context_.hasRecurrentLayers()) {
        context_.rewind(int64_t(shared));
        history_.resize(shared);
        return int64_t(shared);
    }
    // The recurrent state only moves forward: continue the live state when the prompt
    // extends it, else go back to the longest kept state the prompt starts with.
    if (shared == history_.size()) return int64_t(shared);
    const Kept* best = nullptr;
    auto consider = [&](const Kept& k) {
        if (!k.tokens.empty() && k.tokens.size() <= shared && startsWith(prompt, k.tokens) &&
            (!best || k.tokens.size() > best->tokens.size()))
            best = &k;
    };
    for (const Kept& k : kept_) consider(k);
    consider(beforeLast_);
    if (best) {
        context_.restore(best->state);
        history_ = best->tokens;
    } else {
        context_.reset();
        history_.clear();
    }
    return int64_t(history_.size());
}

void LlmGenerator::keepState(bool beforeLastToken) {
    if (!context_.hasRecurrentLayers()) return;
    // Each state is written over the storage of the one it replaces.
    if (beforeLastToken) {
        beforeLast_.tokens = history_;
        context_.save(beforeLast_.state);
        return;
    }
    for (const Kept& k : kept_)
        if (k.tokens == history_) return;
    Kept kept;
    if (kept_.size() == kKeptStates) {
        kept = std::move(kept_.front());
        kept_.erase(kept_.begin());
    }
    kept.tokens = history_;
    context_.save(kept.state);
    kept_.push_back(std::move(kept));
}

GenerationStatistics LlmGenerator::generate(const std::vector<int32_t>& prompt, const GenerationOptions& options,
                                            const std::function<void(std::string_view)>& onChunk) {
    if (prompt.empty()) throw LlmError("the prompt has no tokens");
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    GenerationStatistics stats;
    stats.promptTokens = int64_t(prompt.size());
    auto isCancelled = [&] { return options.cancelled && options.cancelled->load(); };

    // Keep the state at the caller's checkpoint; without one, where the previous prompt
    // parted from this one, which is where the next one will likely part too.
    const size_t parted = sharedPrefix(prompt);
    int64_t at = reuse(prompt, parted);
    stats.reusedTokens = at;
    std::vector<int64_t> keepAt;
    const int64_t keepPosition = options.checkpoint >= 0 ? options.checkpoint : int64_t(parted);
    if (keepPosition > at && keepPosition < int64_t(prompt.size())) keepAt.push_back(keepPosition);
    // The recurrent state cannot go back even one token: keep it before the last one too.
    const int64_t beforeLast = context_.hasRecurrentLayers() && int64_t(prompt.size()) - 1 > at ? int64_t(prompt.size()) - 1 : -1;

    std::vector<float>& logits = logits_;
    const int64_t end = int64_t(prompt.size());
    while (at < end) {
        if (isCancelled()) {
            stats.cancelled = true;
            stats.prefillSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            return stats;
        }
        int64_t stop = std::min(end, at + kPrefillStep);
        for (int64_t p : keepAt)
            if (p > at && p < stop) stop = p;
        if (beforeLast > at && beforeLast < stop) stop = beforeLast;
        context_.forward(prompt.data() + at, stop - at, stop == end ? logits.data() : nullptr);
        history_.insert(history_.end(), prompt.begin() + at, prompt.begin() + stop);
        at = stop;
        if (std::find(keepAt.begin(), keepAt.end(), at) != keepAt.end()) keepState(false);
        if (at == beforeLast) keepState(true);
    }
    const auto prefilled = Clock::now();
    stats.prefillSeconds = std::chrono::duration<double>(prefilled - start).count();

    StreamingDecoder decoder(tokenizer_);
    while (stats.generatedTokens < options.maxNewTokens) {
        const int32_t next = argmax(logits);
        if (std::find(options.stopTokenIds.begin(), options.stopTokenIds.end(), next) != options.stopTokenIds.end()) {
            stats.stoppedAtStopToken = true;
            break;
        }
        ++stats.generatedTokens;
        stats.tokens.push_back(next);
        const std::string text = decoder.push(next);
        if (!text.empty() && onChunk) onChunk(text);
        if (stats.generatedTokens == options.maxNewTokens) break;
        if (isCancelled()) {
            stats.cancelled = true;
            break;
        }
        context_.forward(&next, 1, logits.data());
        history_.push_back(next);
    }
    const std::string rest = decoder.finish();
    if (!rest.empty() && onChunk && !stats.cancelled) onChunk(rest);
    stats.decodeSeconds = std::chrono::duration<double>(Clock::now() - prefilled).count();
    return stats;
}

}  // namespace mb::llm
