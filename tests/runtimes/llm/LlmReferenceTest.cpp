#include "LlmTestSupport.h"

#include "runtimes/ggml/AffineMatMul.h"
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/llm/LlmContext.h"
#include "runtimes/llm/LlmModel.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

int32_t argmax(const float* x, int64_t n) { return int32_t(std::max_element(x, x + n) - x); }

// The RMS difference of two rows of logits as a share of the reference row's standard deviation.
double shareOfSpread(const float* ours, const float* ref, size_t n) {
    double diff = 0.0, sum = 0.0, squares = 0.0;
    for (size_t i = 0; i < n; ++i) {
        diff += (double(ours[i]) - ref[i]) * (double(ours[i]) - ref[i]);
        sum += ref[i];
        squares += double(ref[i]) * ref[i];
    }
    const double mean = sum / double(n);
    return std::sqrt(diff / double(n)) / std::sqrt(std::max(1e-30, squares / double(n) - mean * mean));
}

// The default path may stray from the float64 reference by this share of the logits' spread.
constexpr double kFaithfulShare = 0.03;

// The float64 reference's logits at every prompt position, its greedy continuation and the
// logits after each continued token; `skip` says why it could not run, `error` how it failed.
struct Reference {
    std::vector<float> logits, steps;
    std::vector<int32_t> tokens;
    QString folder;  // where it wrote them (and the first recurrent layer's state)
    std::string skip, error;
};

Reference runReference(const std::filesystem::path& folder, const std::vector<int32_t>& prompt, int steps,
                       const std::string& name) {
    Reference r;
    const auto python = test::numpyPython();
    if (!python) {
        r.skip = "python3 with NumPy is not installed (Debian: python3-numpy)";
        return r;
    }
    QString tokens;
    for (int32_t t : prompt) tokens += (tokens.isEmpty() ? "" : ",") + QString::number(t);
    const QString out = QString::fromStdString(test::llmTestPath(name).string());
    r.folder = out;
    QProcess p;
    p.start(*python, {mb::test::sourcePath(u"/tests/runtimes/llm/llm_reference.py"),
                      QString::fromStdString(folder.string()), tokens, QString::number(steps), out});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        r.error = "the reference failed: " + p.readAllStandardError().toStdString();
        return r;
    }
    r.logits = test::readFloats(out + "/logits.f32");
    r.steps = test::readFloats(out + "/steps.f32");
    QFile tokensFile(out + "/tokens.txt");
    if (tokensFile.open(QIODevice::ReadOnly))
        for (const QByteArray& t : tokensFile.readAll().trimmed().split(' ')) r.tokens.push_back(t.toInt());
    return r;
}

// A prompt of n ids spread over the vocabulary.
std::vector<int32_t> spreadPrompt(int64_t n, int64_t vocab) {
    std::vector<int32_t> prompt;
    for (int64_t t = 0; t < n; ++t) prompt.push_back(int32_t((t * 7919 + 13) % vocab));
    return prompt;
}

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
    const Family family = GetParam();
    const auto folder = test::tinyLlmSnapshot(family.name, family.shape);
    const std::vector<int32_t> prompt{5, 17, 250, 3, 3, 99, 42, 7, 180, 11, 64};
    const int steps = 8;
    const Reference ref = runReference(folder, prompt, steps, std::string(family.name) + "-reference");
    if (!ref.skip.empty()) GTEST_SKIP() << ref.skip;
    ASSERT_EQ(ref.error, "");
    const std::vector<float>& refLogits = ref.logits;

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
        const std::vector<float> refState = test::readFloats(ref.folder + "/state.f32");
        ASSERT_EQ(whole.recurrentState(0).size(), refState.size());
        EXPECT_LT(relativeError(whole.recurrentState(0).data(), refState.data(), refState.size()), 1e-4);
        EXPECT_LT(relativeError(pieces.recurrentState(0).data(), refState.data(), refState.size()), 1e-4);
    }

    LlmContext exact(model, pool, MatMulPrecision::exact, MatMulPrecision::exact);
    EXPECT_EQ(greedy(exact, prompt, steps), ref.tokens);
    // Rounded inputs to the final projection alone keep the greedy tokens.
    LlmContext roundedLogits(model, pool, MatMulPrecision::exact, MatMulPrecision::reduced);
    EXPECT_EQ(greedy(roundedLogits, prompt, steps), ref.tokens);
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

// The program's default path (inputs rounded to 8 bits and their residual to 8 more) stays within
// 0.03 of the float64 reference's spread in every prompt position's logits and in each decoded
// token's, at two thread counts, on this process's kernel level (the test below runs it on the others).
TEST_P(LlmReference, DefaultPathStaysFaithfulToTheReference) {
    const auto folder = test::tinyLlmSnapshot(GetParam().name, GetParam().shape);
    const auto model = LlmModel::load(folder);
    const int64_t vocab = model->config().vocab, T = 40, steps = 6;
    const std::vector<int32_t> prompt = spreadPrompt(T, vocab);
    const Reference ref = runReference(folder, prompt, int(steps), std::string(GetParam().name) + "-faithful");
    if (!ref.skip.empty()) GTEST_SKIP() << ref.skip;
    ASSERT_EQ(ref.error, "");
    ASSERT_EQ(ref.logits.size(), size_t(T * vocab));
    ASSERT_EQ(ref.steps.size(), size_t(steps * vocab));
    ASSERT_EQ(ref.tokens.size(), size_t(steps));
    const std::string path = ggml::affineProductPath();
    for (const int threads : {1, 4}) {
        ggml::ThreadPool pool(threads);
        LlmContext context(model, pool);
        std::vector<float> logits(size_t(T * vocab));
        context.forward(prompt.data(), T, logits.data(), true);
        double worst = 0.0;
        for (int64_t t = 0; t < T; ++t) {
            const double share = shareOfSpread(logits.data() + t * vocab, ref.logits.data() + t * vocab, size_t(vocab));
            worst = std::max(worst, share);
            EXPECT_LT(share, kFaithfulShare) << "prompt position " << t << " on " << path << ", " << threads << " threads";
        }
        // Each decoded token the reference's, so that both decode the same sequence.
        double worstStep = 0.0;
        for (int64_t i = 0; i < steps; ++i) {
            context.forward(&ref.tokens[size_t(i)], 1, logits.data());
            const double share = shareOfSpread(logits.data(), ref.steps.data() + i * vocab, size_t(vocab));
            worstStep = std::max(worstStep, share);
            EXPECT_LT(share, kFaithfulShare) << "decoded token " << i << " on " << path << ", " << threads << " threads";
        }
        std::printf("default path on %s, %d threads: prefill within %.4f of the spread, decode within %.4f\n", path.c_str(),
                    threads, worst, worstStep);
    }
}

// The same on every other level of the 4-bit products this processor has, each in a child
// process with MB_GGML_CPU set (the level is chosen once per process).
TEST(LlmKernelLevels, DefaultPathStaysFaithfulOnEveryLevel) {
    if (std::getenv("MB_GGML_CPU")) GTEST_SKIP() << "MB_GGML_CPU is set: this process runs one level only";
    if (!test::numpyPython()) GTEST_SKIP() << "python3 with NumPy is not installed (Debian: python3-numpy)";
    const ggml::CpuFeatures& cpu = ggml::probedCpu();
    struct Level {
        const char* request;
        const char* path;
        bool present;
    };
    const Level levels[] = {{"vnni", "zmm-vnni", cpu.avx512 && cpu.avx512Vnni},
                            {"avxvnni", "ymm-vnni", cpu.avx2 && cpu.avxVnni},
                            {"avx512", "avx512", cpu.avx512},
                            {"avx2", "avx2", cpu.avx2}};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Level& level : levels) {
        if (!level.present) {
            std::printf("skipped the %s products: this processor has no such instructions\n", level.path);
            continue;
        }
        if (ggml::affineProductPath() == level.path) continue;  // the test above ran them in this process
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MB_GGML_CPU"), QString::fromLatin1(level.request));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(self),
                    {QStringLiteral("--gtest_filter=Families/LlmReference.DefaultPathStaysFaithfulToTheReference/*")});
        ASSERT_TRUE(child.waitForFinished(600000)) << level.path;
        const std::string out = child.readAll().toStdString();
        for (size_t at = out.find("default path on "); at != std::string::npos; at = out.find("default path on ", at + 1))
            std::printf("%s\n", out.substr(at, out.find('\n', at) - at).c_str());
        EXPECT_EQ(child.exitCode(), 0) << level.path << ":\n" << out;
        EXPECT_NE(out.find(std::string("default path on ") + level.path), std::string::npos) << out;
        EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    }
}

// The default path gives the same logits, bit for bit, and so the same greedy tokens at 1, 2, 4
// and 8 threads: a cache long enough that a decoded token's attention runs in several pieces.
TEST_P(LlmReference, TheSameTokensAtEveryThreadCount) {
    const auto model = LlmModel::load(test::tinyLlmSnapshot(GetParam().name, GetParam().shape));
    const int64_t vocab = model->config().vocab;
    const std::vector<int32_t> prompt = spreadPrompt(300, vocab);
    auto run = [&](int threads) {
        ggml::ThreadPool pool(threads);
        LlmContext context(model, pool);
        std::vector<float> logits(static_cast<size_t>(vocab)), all;
        context.forward(prompt.data(), int64_t(prompt.size()), logits.data());
        for (int i = 0; i < 12; ++i) {
            all.insert(all.end(), logits.begin(), logits.end());
            const int32_t next = argmax(logits.data(), vocab);
            context.forward(&next, 1, logits.data());
        }
        return all;
    };
    const std::vector<float> one = run(1);
    for (const int threads : {2, 4, 8}) {
        const std::vector<float> other = run(threads);
        ASSERT_EQ(other.size(), one.size());
        size_t differing = 0;
        for (size_t i = 0; i < one.size(); ++i) differing += other[i] != one[i];
        EXPECT_EQ(differing, 0u) << threads << " threads against 1, on " << ggml::affineProductPath();
    }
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
