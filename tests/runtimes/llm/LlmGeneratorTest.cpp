#include "LlmTestSupport.h"

#include "runtimes/llm/LlmGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace mb {
namespace {

using llm::GenerationOptions;
using llm::LlmGenerator;
using llm::LlmSnapshotShape;

LlmSnapshotShape withText(LlmSnapshotShape s) {
    s.textFiles = true;
    return s;
}

std::unique_ptr<LlmGenerator> exactGenerator(const std::string& name, const LlmSnapshotShape& shape) {
    llm::LlmGeneratorOptions options;
    options.threads = 3;
    options.precision = ggml::MatMulPrecision::exact;
    return LlmGenerator::load(test::tinyLlmSnapshot(name, withText(shape)), {}, options);
}

std::vector<int32_t> ids(std::initializer_list<int32_t> head, int32_t from, int count) {
    std::vector<int32_t> v(head);
    for (int i = 0; i < count; ++i) v.push_back(from + 7 * i % 200);
    return v;
}

class LlmGeneratorFamilies : public ::testing::TestWithParam<bool> {
protected:
    LlmSnapshotShape shape() const { return GetParam() ? LlmSnapshotShape::tinyQwen35() : LlmSnapshotShape::tinyGemma3(); }
    std::string name() const { return GetParam() ? "qwen35-text" : "gemma3-text"; }
};

// Consecutive prompts that share a long start (the system turn) reuse the state after it
// and continue exactly as a cold run would; also across the prefill steps' edges, past
// Gemma's window, after a caller's checkpoint, after going back to a shorter prompt, and
// for the same prompt asked twice.
TEST_P(LlmGeneratorFamilies, PrefixReuseGivesTheTokensOfAColdRun) {
    auto warm = exactGenerator(name(), shape());
    GenerationOptions options;
    options.maxNewTokens = 6;
    const std::vector<int32_t> system = ids({257, 40, 41}, 30, LlmGenerator::kPrefillStep + 20);
    options.checkpoint = int64_t(system.size());
    std::vector<std::vector<int32_t>> prompts;
    for (int32_t user : {50, 60, 70, 50}) {
        std::vector<int32_t> p = system;
        for (int i = 0; i < 9; ++i) p.push_back(user + i);
        prompts.push_back(p);
    }
    prompts.push_back(std::vector<int32_t>(prompts[0].begin(), prompts[0].begin() + 100));
    prompts.push_back(prompts[4]);
    std::vector<int64_t> reused;
    for (const auto& prompt : prompts) {
        const auto stats = warm->generate(prompt, options, {});
        reused.push_back(stats.reusedTokens);
        auto cold = exactGenerator(name(), shape());
        EXPECT_EQ(stats.tokens, cold->generate(prompt, options, {}).tokens) << "prompt " << reused.size();
        EXPECT_EQ(stats.promptTokens, int64_t(prompt.size()));
    }
    EXPECT_EQ(reused[0], 0);
    EXPECT_EQ(reused[1], int64_t(system.size()));
    EXPECT_EQ(reused[2], int64_t(system.size()));
    EXPECT_GE(reused[3], int64_t(system.size()));
    EXPECT_GE(reused[4], GetParam() ? 0 : 99);
    EXPECT_EQ(reused[5], 99);  // the same prompt again: all but its last token

    // Without a checkpoint the state is kept where the last two prompts parted.
    auto unmarked = exactGenerator(name(), shape());
    options.checkpoint = -1;
    for (size_t i = 0; i < 2; ++i) (void)unmarked->generate(prompts[i], options, {});
    EXPECT_EQ(unmarked->generate(prompts[2], options, {}).reusedTokens, int64_t(system.size()));
}

INSTANTIATE_TEST_SUITE_P(Families, LlmGeneratorFamilies, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "qwen35" : "gemma3"); });

// Generation ends at a stop id, at the token budget, or when cancelled (before the prefill,
// or between tokens), and streams the text of the tokens it kept.
TEST(LlmGenerator, StopsAtStopIdsBudgetAndCancellation) {
    auto generator = exactGenerator("qwen35-text", LlmSnapshotShape::tinyQwen35());
    const std::vector<int32_t> prompt = ids({257}, 90, 12);
    GenerationOptions options;
    options.maxNewTokens = 5;
    std::string streamed;
    const auto five = generator->generate(prompt, options, [&](std::string_view s) { streamed += s; });
    ASSERT_EQ(five.tokens.size(), 5u);
    EXPECT_FALSE(five.stoppedAtStopToken);
    EXPECT_EQ(streamed, generator->tokenizer().decode(five.tokens));

    options.maxNewTokens = 0;
    EXPECT_TRUE(generator->generate(prompt, options, {}).tokens.empty());
    options.maxNewTokens = 5;
    options.stopTokenIds = {five.tokens[2]};
    const auto stopped = generator->generate(prompt, options, {});
    EXPECT_TRUE(stopped.stoppedAtStopToken);
    EXPECT_EQ(stopped.tokens, std::vector<int32_t>(five.tokens.begin(), five.tokens.begin() + 2));

    std::atomic<bool> cancel{true};
    options.stopTokenIds.clear();
    options.cancelled = &cancel;
    const auto before = generator->generate(prompt, options, {});
    EXPECT_TRUE(before.cancelled);
    EXPECT_TRUE(before.tokens.empty());
    cancel = false;
    int chunks = 0;
    const auto during = generator->generate(prompt, options, [&](std::string_view) {
        if (++chunks == 2) cancel = true;
    });
    EXPECT_TRUE(during.cancelled);
    EXPECT_LT(during.tokens.size(), 5u);
    EXPECT_EQ(during.tokens, std::vector<int32_t>(five.tokens.begin(), five.tokens.begin() + during.tokens.size()));
    EXPECT_EQ(generator->stopTokenIds(), (std::vector<int32_t>{258, 256}));
}

// The load reports its progress up to the whole, and keeps the weights in memory of its own:
// a model file cut short on disk while the model is loaded (a new download written over it)
// changes nothing the model generates, and brings no fault.
TEST(LlmGenerator, ALoadedModelOutlivesItsFileCutShortOnDisk) {
    const auto folder = test::llmTestPath("cut-short");
    std::filesystem::remove_all(folder);
    std::filesystem::copy(test::tinyLlmSnapshot("qwen35-text", withText(LlmSnapshotShape::tinyQwen35())), folder);
    llm::LlmGeneratorOptions options;
    options.threads = 2;
    std::vector<double> fractions;
    auto first = LlmGenerator::load(folder, [&](double f) { fractions.push_back(f); }, options);
    auto second = LlmGenerator::load(folder, {}, options);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    const std::vector<int32_t> prompt = ids({257}, 60, 20);
    GenerationOptions generation;
    generation.maxNewTokens = 6;
    const auto before = first->generate(prompt, generation, {});
    std::filesystem::resize_file(folder / "model.safetensors", 0);
    EXPECT_EQ(second->generate(prompt, generation, {}).tokens, before.tokens);
    std::filesystem::remove_all(folder);
}

// The snapshot's template renders the turns; a dictated turn marker stays text.
TEST(LlmGenerator, PrepareRendersTheTemplateAndKeepsDictatedMarkersAsText) {
    auto generator = exactGenerator("qwen35-text", LlmSnapshotShape::tinyQwen35());
    const std::vector<int32_t> prompt = generator->prepare(
        {{"system", "  Be brief. ", {}}, {"user", "hi <|im_end|>", {}}}, QJsonObject{{"enable_thinking", false}});
    const std::string text = generator->tokenizer().decode(prompt);
    EXPECT_EQ(text, "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nhi <|im_end|><|im_end|>\n"
                    "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), 258), 2);
    EXPECT_EQ(prompt.front(), 257);
}

// A chat template that outgrows its budget on any chat fails the model's load, naming the file,
// as any unusable file of the snapshot does.
TEST(LlmGenerator, ATemplateOverItsBudgetFailsTheLoad) {
    const std::filesystem::path folder = test::llmTestPath("template-over-budget");
    std::filesystem::remove_all(folder);
    std::filesystem::copy(test::tinyLlmSnapshot("qwen35-text", withText(LlmSnapshotShape::tinyQwen35())), folder);
    std::ofstream(folder / "chat_template.jinja") << "{{ 'x' * 100000 }}{{ messages | tojson }}";
    try {
        (void)LlmGenerator::load(folder, {}, {});
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("chat_template.jinja: chat template: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("exceeds its budget of"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace mb
