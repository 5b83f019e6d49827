#include "LlmTestSupport.h"

#include "runtimes/ggml/AffineMatMul.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/llm/LlmContext.h"
#include "runtimes/llm/LlmModel.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>

namespace mb {
namespace {

using llm::LlmContext;
using llm::LlmModel;
using llm::LlmSnapshotShape;
using MatMulPrecision = ggml::MatMulPrecision;

// Largest difference relative to the reference's largest magnitude.
double relativeError(const float* ours, const float* ref, size_t n) {
    double maxRef = 1e-6, maxDiff = 0.0;
    for (size_t i = 0; i < n; ++i) {
        maxRef = std::max(maxRef, std::fabs(double(ref[i])));
        maxDiff = std::max(maxDiff, std::fabs(double(ours[i]) - double(ref[i])));
    }
    return maxDiff / maxRef;
}

// Root-mean-square difference relative to the reference's.
double rmsError(const float* ours, const float* ref, size_t n) {
    double diff = 0.0, size = 1e-12;
    for (size_t i = 0; i < n; ++i) {
        diff += (double(ours[i]) - ref[i]) * (double(ours[i]) - ref[i]);
        size += double(ref[i]) * ref[i];
    }
    return std::sqrt(diff / size);
}

int32_t argmax(const float* x, int64_t n) { return int32_t(std::max_element(x, x + n) - x); }

std::vector<int32_t> greedy(LlmContext& context, const std::vector<int32_t>& prompt, int steps) {
    const int64_t vocab = context.model().config().vocab;
    std::vector<float> logits(static_cast<size_t>(vocab));
    context.forward(prompt.data(), int64_t(prompt.size()), logits.data());
    std::vector<int32_t> out;
    for (int i = 0; i < steps; ++i) {
        const int32_t next = argmax(logits.data(), vocab);
        out.push_back(next);
        context.forward(&next, 1, logits.data());
    }
    return out;
}

struct Family {
    const char* name;
    LlmSnapshotShape shape;
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class LlmReference : public ::testing::TestWithParam<Family> {};

// Every prompt position's logits, the greedy continuation and the first recurrent layer's
// state agree with an independent float64 forward pass; the prompt is longer than Gemma's
// tiny sliding window, so queries near and past its edge count. The same prompt run in
// uneven pieces (batch edges inside and across the window) gives the same logits and state.
TEST_P(LlmReference, ForwardPassMatchesTheNumpyReference) {
    const auto python = test::numpyPython();
    if (!python) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
    const Family family = GetParam();
    const auto folder = test::tinyLlmSnapshot(family.name, family.shape);
    const std::vector<int32_t> prompt{5, 17, 250, 3, 3, 99, 42, 7, 180, 11, 64};
    const int steps = 8;
    QString tokens;
    for (int32_t t : prompt) tokens += (tokens.isEmpty() ? "" : ",") + QString::number(t);
    const QString out = QString::fromStdString(test::llmTestPath(std::string(family.name) + "-reference").string());
    QProcess p;
    p.start(*python, {QStringLiteral(MB_SOURCE_DIR "/tests/runtimes/llm/llm_reference.py"),
                      QString::fromStdString(folder.string()), tokens, QString::number(steps), out});
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const std::vector<float> refLogits = test::readFloats(out + "/logits.f32");
    QFile tokensFile(out + "/tokens.txt");
    ASSERT_TRUE(tokensFile.open(QIODevice::ReadOnly));
    const std::string refTokens = tokensFile.readAll().trimmed().toStdString();

    const auto model = LlmModel::load(folder);
    const int64_t vocab = model->config().vocab, T = int64_t(prompt.size());
    ASSERT_EQ(refLogits.size(), size_t(T * vocab));
    ggml::ThreadPool pool(3);

    LlmContext whole(model, pool, MatMulPrecision::exact, MatMulPrecision::exact);
    std::vector<float> logits(size_t(T * vocab));
    whole.forward(prompt.data(), T, logits.data(), true);
    for (int64_t t = 0; t < T; ++t)
        EXPECT_LT(relativeError(logits.data() + t * vocab, refLogits.data() + t * vocab, size_t(vocab)), 1e-4) << "position " << t;

    // In pieces of 3, 1, 5 and 2 tokens.
    LlmContext pieces(model, pool, MatMulPrecision::exact, MatMulPrecision::exact);
    std::vector<float> pieceLogits(size_t(T * vocab));
    int64_t at = 0;
    for (int64_t n : {3, 1, 5, 2}) {
        pieces.forward(prompt.data() + at, n, pieceLogits.data() + at * vocab, true);
        at += n;
    }
    ASSERT_EQ(at, T);
    EXPECT_LT(relativeError(pieceLogits.data(), refLogits.data(), refLogits.size()), 1e-4);
    if (whole.hasRecurrentLayers()) {
        const std::vector<float> refState = test::readFloats(out + "/state.f32");
        ASSERT_EQ(whole.recurrentState(0).size(), refState.size());
        EXPECT_LT(relativeError(whole.recurrentState(0).data(), refState.data(), refState.size()), 1e-4);
        EXPECT_LT(relativeError(pieces.recurrentState(0).data(), refState.data(), refState.size()), 1e-4);
    }

    auto joined = [](const std::vector<int32_t>& ids) {
        std::string s;
        for (int32_t id : ids) s += (s.empty() ? "" : " ") + std::to_string(id);
        return s;
    };
    LlmContext exact(model, pool, MatMulPrecision::exact, MatMulPrecision::exact);
    EXPECT_EQ(joined(greedy(exact, prompt, steps)), refTokens);
    // 8-bit inputs to the final projection alone keep the greedy tokens.
    LlmContext roundedLogits(model, pool, MatMulPrecision::exact, MatMulPrecision::reduced);
    EXPECT_EQ(joined(greedy(roundedLogits, prompt, steps)), refTokens);

    // The program's default: 8-bit inputs to every product. A tiny random
    // model magnifies their rounding (a Gated DeltaNet head's output is normalised, so where it
    // is small its relative error passes on whole): the bound is on each position's RMS error.
    LlmContext reduced(model, pool, MatMulPrecision::reduced);
    std::vector<float> reducedLogits(size_t(T * vocab));
    reduced.forward(prompt.data(), T, reducedLogits.data(), true);
    for (int64_t t = 0; t < T; ++t)
        EXPECT_LT(rmsError(reducedLogits.data() + t * vocab, refLogits.data() + t * vocab, size_t(vocab)), 0.6)
            << "position " << t << " on " << ggml::affineProductPath();
}

// A decoded token attends over a long cache in pieces spread over the pool (one key head with
// its query heads per task) and merges them: its logits match the same position run inside one
// batch, on the exact path, for cache lengths that split into one piece up to nine.
TEST_P(LlmReference, DecodedTokensOverALongCacheMatchTheBatch) {
    const auto model = LlmModel::load(test::tinyLlmSnapshot(GetParam().name, GetParam().shape));
    const int64_t vocab = model->config().vocab, T = 300, batch = 40;
    std::vector<int32_t> prompt;
    for (int64_t t = 0; t < T; ++t) prompt.push_back(int32_t((t * 7919 + 13) % vocab));
    ggml::ThreadPool pool(8);
    LlmContext whole(model, pool, MatMulPrecision::exact, MatMulPrecision::exact);
    std::vector<float> logits(size_t(T * vocab));
    whole.forward(prompt.data(), T, logits.data(), true);

    LlmContext stepped(model, pool, MatMulPrecision::exact, MatMulPrecision::exact);
    stepped.forward(prompt.data(), batch, nullptr);
    std::vector<float> one(static_cast<size_t>(vocab));
    for (int64_t t = batch; t < T; ++t) {
        stepped.forward(&prompt[size_t(t)], 1, one.data());
        ASSERT_LT(relativeError(one.data(), logits.data() + t * vocab, size_t(vocab)), 1e-4) << "position " << t;
    }
    // A decoded token's recurrent steps run apart from the batch's: their states agree too.
    if (whole.hasRecurrentLayers())
        EXPECT_LT(relativeError(stepped.recurrentState(0).data(), whole.recurrentState(0).data(), whole.recurrentState(0).size()),
                  1e-4);
}

INSTANTIATE_TEST_SUITE_P(Families, LlmReference,
                         ::testing::Values(Family{"qwen35", LlmSnapshotShape::tinyQwen35()},
                                           Family{"gemma3", [] {
                                                      auto s = LlmSnapshotShape::tinyGemma3();
                                                      s.shards = 2;
                                                      s.visionTower = true;
                                                      return s;
                                                  }()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mb
