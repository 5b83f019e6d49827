#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/ThreadPool.h"
#include "RandomRows.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace mb::ggml {
namespace {

std::vector<CpuLevel> availableLevels() {
    std::vector<CpuLevel> levels{CpuLevel::generic};
    if (int(activeCpuLevel()) >= int(CpuLevel::avx2)) levels.push_back(CpuLevel::avx2);
    if (activeCpuLevel() == CpuLevel::avx512) levels.push_back(CpuLevel::avx512);
    return levels;
}

TEST(Kernels, EveryInstructionSetAgreesWithThePortableKernels) {
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (GgmlType type : {GgmlType::f32, GgmlType::f16, GgmlType::q4_0, GgmlType::q4_1, GgmlType::q5_0,
                          GgmlType::q5_1, GgmlType::q8_0}) {
        // Lengths that exercise the unrolled loops and the tails.
        for (int64_t n : {32, 64, 96, 416, 1504}) {
            if (!ggmlIsQuantized(type) && n == 32) n = 37;
            SCOPED_TRACE(ggmlTypeName(type) + " n=" + std::to_string(n));
            const auto row = randomRow(type, n, rng);
            std::vector<float> x(static_cast<size_t>(n));
            for (auto& v : x) v = normal(rng);
            std::vector<float> expected(static_cast<size_t>(n));
            kGenericKernels.toFloat(type, row.data(), expected.data(), n);
            double dot = 0.0, scale = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                dot += double(expected[size_t(i)]) * x[size_t(i)];
                scale += std::fabs(double(expected[size_t(i)]) * x[size_t(i)]);
            }
            for (CpuLevel level : availableLevels()) {
                SCOPED_TRACE(cpuLevelName(level));
                const auto& k = kernelsFor(level);
                std::vector<float> got(static_cast<size_t>(n));
                k.toFloat(type, row.data(), got.data(), n);
                EXPECT_EQ(got, expected);
                EXPECT_NEAR(k.dot(type, row.data(), x.data(), n), dot, 1e-5 * scale + 1e-6);
            }
        }
    }
}

TEST(Kernels, HalfConversionRoundsToNearestEven) {
    struct Case {
        float value;
        uint16_t half;
    };
    const std::vector<Case> cases{
        {0.0f, 0x0000},        {-0.0f, 0x8000},        {1.0f, 0x3c00},     {-2.0f, 0xc000},
        {65504.0f, 0x7bff},    {65520.0f, 0x7c00},     {1e-8f, 0x0000},    {5.960464e-8f, 0x0001},
        {6.1035156e-5f, 0x0400}, {1.0009766f, 0x3c01}, {1.00048828125f, 0x3c00}, {1.00146484375f, 0x3c02},
        {INFINITY, 0x7c00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fp32ToFp16(c.value), c.half);
        for (CpuLevel level : availableLevels()) {
            uint16_t h = 0;
            kernelsFor(level).toHalf(&c.value, &h, 1);
            EXPECT_EQ(h, c.half);
        }
        if (std::isfinite(c.value) && std::fabs(c.value) > 1e-7f && std::fabs(c.value) < 65504.0f) {
            EXPECT_NEAR(fp16ToFp32(c.half), c.value, std::fabs(c.value) * 1e-3f);
        }
    }
}

TEST(Kernels, ElementwiseKernelsMatchTheirDefinitions) {
    std::vector<float> x;
    for (int i = -400; i <= 400; ++i) x.push_back(float(i) / 40.0f);
    for (CpuLevel level : availableLevels()) {
        SCOPED_TRACE(cpuLevelName(level));
        const auto& k = kernelsFor(level);
        auto g = x;
        k.gelu(g.data(), int64_t(g.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            EXPECT_NEAR(g[i], 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))), 1e-6 * (1.0 + std::fabs(v)));
        }
        auto s = x;
        k.softmax(s.data(), int64_t(s.size()));
        double norm = 0.0;
        for (float v : x) norm += std::exp(double(v) - 10.0);
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(s[i], std::exp(double(x[i]) - 10.0) / norm, 1e-6);
        auto silu = x;
        k.silu(silu.data(), int64_t(silu.size()));
        std::vector<float> glu(x.size()), fused(x.size(), 0.5f), scaled(x.size(), 0.5f);
        std::vector<float> gate(x.rbegin(), x.rend());
        k.glu(x.data(), gate.data(), glu.data(), int64_t(x.size()));
        k.mulAdd(fused.data(), x.data(), gate.data(), int64_t(x.size()));
        k.scaleAdd(scaled.data(), x.data(), -3.0f, int64_t(x.size()));
        std::vector<float> siluMul(x.size()), geluMul = gate;
        k.siluMul(gate.data(), x.data(), siluMul.data(), int64_t(x.size()));
        k.geluTanhMul(geluMul.data(), x.data(), geluMul.data(), int64_t(x.size()));  // in place
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = x[i], g = gate[i];
            const double geluTanh = 0.5 * g * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (g + 0.044715 * g * g * g)));
            EXPECT_NEAR(siluMul[i], v * g / (1.0 + std::exp(-g)), 1e-5 * (1.0 + std::fabs(v * g)));
            EXPECT_NEAR(geluMul[i], v * geluTanh, 1e-5 * (1.0 + std::fabs(v * g)));
            EXPECT_NEAR(silu[i], v / (1.0 + std::exp(-v)), 1e-6 * (1.0 + std::fabs(v)));
            EXPECT_NEAR(glu[i], v / (1.0 + std::exp(-g)), 1e-6 * (1.0 + std::fabs(v)));
            EXPECT_NEAR(fused[i], 0.5 + v * g, 1e-5);
            EXPECT_NEAR(scaled[i], 0.5 - 3.0 * v, 1e-5);
        }
    }
}

// The recurrence over a few tokens, on a head whose columns are split into blocks as the
// callers split them (32-column blocks and a ragged tail, or the whole head at once), against
// float64.
TEST(Kernels, DeltaRuleBlocksFollowTheRecurrence) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::uniform_real_distribution<float> unit(0.2f, 0.95f);
    const int64_t dk = 7, dv = 131, tokens = 5, stride = 2 * dk + dv + 3;  // q, k, v per token, padded
    std::vector<float> inputs(size_t(tokens * stride)), alpha(size_t(tokens * 2)), beta(size_t(tokens * 2));
    for (auto& v : inputs) v = normal(rng);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = unit(rng), beta[i] = unit(rng);
    std::vector<float> start(size_t(dk * dv));
    for (auto& v : start) v = normal(rng);

    std::vector<double> S(start.begin(), start.end()), expected(size_t(tokens * dv));
    for (int64_t t = 0; t < tokens; ++t) {
        const float* q = inputs.data() + t * stride;
        const float* k = q + dk;
        const float* v = k + dk;
        const double a = alpha[size_t(2 * t)], b = beta[size_t(2 * t)];
        for (int64_t j = 0; j < dv; ++j) {
            double m = 0.0;
            for (int64_t i = 0; i < dk; ++i) m += S[size_t(i * dv + j)] * k[i];
            const double u = b * (v[j] - a * m);
            double o = 0.0;
            for (int64_t i = 0; i < dk; ++i) {
                double& s = S[size_t(i * dv + j)];
                s = a * s + k[i] * u;
                o += q[i] * s;
            }
            expected[size_t(t * dv + j)] = o;
        }
    }
    using Split = std::vector<std::pair<int64_t, int64_t>>;
    for (const auto& [level, split] : [&] {
             std::vector<std::pair<CpuLevel, Split>> runs;
             for (CpuLevel level : availableLevels())
                 for (const Split& split : {Split{{0, 32}, {32, 99}}, Split{{0, dv}}}) runs.emplace_back(level, split);
             return runs;
         }()) {
        SCOPED_TRACE(cpuLevelName(level) + (split.size() == 1 ? ", whole head" : ", in blocks"));
        std::vector<float> state = start, out(size_t(tokens * (dv + 1)), -1.0f);
        for (const auto& [c0, cols] : split) {
            DeltaRuleBlock block;
            block.state = state.data() + c0;
            block.stateStride = dv;
            block.keyDim = dk;
            block.cols = cols;
            block.tokens = tokens;
            block.q = inputs.data();
            block.k = inputs.data() + dk;
            block.v = inputs.data() + 2 * dk + c0;
            block.inputStride = stride;
            block.o = out.data() + c0;
            block.outputStride = dv + 1;
            block.alpha = alpha.data();
            block.beta = beta.data();
            block.gateStride = 2;
            kernelsFor(level).deltaRule(block);
        }
        for (int64_t t = 0; t < tokens; ++t) {
            for (int64_t j = 0; j < dv; ++j)
                EXPECT_NEAR(out[size_t(t * (dv + 1) + j)], expected[size_t(t * dv + j)], 1e-5) << "token " << t << " column " << j;
            EXPECT_EQ(out[size_t(t * (dv + 1) + dv)], -1.0f) << "written past the block";
        }
        for (size_t i = 0; i < state.size(); ++i) EXPECT_NEAR(state[i], S[i], 1e-5);
    }
}

// One query's attention over keys and values laid out in the tiled kernel's order, against
// float64: halves and floats, head widths that leave the runs of columns and the registers' groups
// of them a remainder, lengths short of the sixteen-position rounding, whose positions go on with
// large values that must get no weight.
TEST(Kernels, TiledAttentionFollowsItsDefinition) {
    struct Case {
        GgmlType type;
        int64_t dim, len, stride;
    };
    const Case cases[] = {{GgmlType::f16, 64, 384, 384}, {GgmlType::f16, 64, 348, 384}, {GgmlType::f16, 13, 37, 64},
                          {GgmlType::f16, 20, 100, 128},
                          {GgmlType::f32, 64, 1, 448},   {GgmlType::f32, 64, 117, 448}, {GgmlType::f32, 6, 448, 448}};
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const float scale = 0.125f;
    for (const Case& c : cases) {
        const int64_t padded = (c.len + 15) / 16 * 16;
        std::vector<float> q(size_t(c.dim)), keys(size_t(c.dim * c.stride)), values(keys.size());
        for (auto& v : q) v = normal(rng);
        for (int64_t i = 0; i < c.dim * c.stride; ++i) {
            const bool used = i % c.stride < c.len;
            keys[size_t(i)] = used ? normal(rng) : 3e4f;
            values[size_t(i)] = used ? normal(rng) : 3e4f;
        }
        std::vector<uint16_t> keyHalves(keys.size()), valueHalves(keys.size());
        if (c.type == GgmlType::f16) {
            kGenericKernels.toHalf(keys.data(), keyHalves.data(), int64_t(keys.size()));
            kGenericKernels.toHalf(values.data(), valueHalves.data(), int64_t(keys.size()));
            kGenericKernels.toFloat(GgmlType::f16, keyHalves.data(), keys.data(), int64_t(keys.size()));
            kGenericKernels.toFloat(GgmlType::f16, valueHalves.data(), values.data(), int64_t(keys.size()));
        }
        std::vector<double> weights(size_t(c.len)), expected(size_t(c.dim), 0.0);
        double top = -INFINITY, sum = 0.0;
        for (int64_t p = 0; p < c.len; ++p) {
            double score = 0.0;
            for (int64_t d = 0; d < c.dim; ++d) score += double(q[size_t(d)]) * keys[size_t(d * c.stride + p)];
            weights[size_t(p)] = scale * score;
            top = std::max(top, weights[size_t(p)]);
        }
        for (int64_t p = 0; p < c.len; ++p) {
            weights[size_t(p)] = std::exp(weights[size_t(p)] - top);
            sum += weights[size_t(p)];
            for (int64_t d = 0; d < c.dim; ++d) expected[size_t(d)] += weights[size_t(p)] * values[size_t(d * c.stride + p)];
        }
        std::vector<uint16_t> keyTiles(keyHalves.size()), valueTiles(keyHalves.size());
        std::vector<float> keyFloatTiles(keys.size()), valueFloatTiles(keys.size());
        for (int64_t d = 0; d < c.dim; ++d) {
            for (int64_t p = 0; p < c.stride; ++p) {
                const auto from = size_t(d * c.stride + p), key = size_t(attendKeyAt(d, p, c.dim)),
                           value = size_t(attendValueAt(d, p, c.dim, c.stride));
                keyTiles[key] = keyHalves[from];
                valueTiles[value] = valueHalves[from];
                keyFloatTiles[key] = keys[from];
                valueFloatTiles[value] = values[from];
            }
        }
        const bool halves = c.type == GgmlType::f16;
        const void* k = halves ? static_cast<const void*>(keyTiles.data()) : keyFloatTiles.data();
        const void* v = halves ? static_cast<const void*>(valueTiles.data()) : valueFloatTiles.data();
        for (CpuLevel level : availableLevels()) {
            SCOPED_TRACE(cpuLevelName(level) + " " + ggmlTypeName(c.type) + " dim=" + std::to_string(c.dim) +
                         " len=" + std::to_string(c.len));
            std::vector<float> w(size_t((c.len + 63) / 64 * 64), NAN), out(size_t(c.dim + 1), -1.0f);
            float gotTop = NAN;
            const float gotSum = kernelsFor(level).attendTiles(c.type, q.data(), k, v, c.stride, c.dim, c.len, scale,
                                                               w.data(), out.data(), &gotTop);
            EXPECT_NEAR(gotTop, top, 1e-5 * std::max(1.0, std::fabs(top)));
            EXPECT_NEAR(gotSum, sum, 1e-5 * sum);
            for (int64_t p = 0; p < padded; ++p)
                EXPECT_NEAR(w[size_t(p)], p < c.len ? weights[size_t(p)] : 0.0, 1e-5) << "position " << p;
            for (int64_t d = 0; d < c.dim; ++d) EXPECT_NEAR(out[size_t(d)], expected[size_t(d)], 1e-5 * sum) << "column " << d;
            EXPECT_EQ(out[size_t(c.dim)], -1.0f) << "written past the head";
        }
    }
}

// A process held to fewer cores than the machine has (taskset, a CPU set, a container) starts
// as many threads as it may run on, not as the machine has.
TEST(ThreadPool, TheDefaultThreadCountFollowsTheCoresTheProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    for (const int allowed : {1, 2}) {
        if (CPU_COUNT(&saved) < allowed) continue;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = first, taken = 0; taken < allowed; ++cpu)
            if (CPU_ISSET(cpu, &saved)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrow), &narrow), 0);
        EXPECT_EQ(usableCoreCount(), allowed);
        EXPECT_EQ(defaultThreadCount(), allowed);
        ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    }
    EXPECT_EQ(defaultThreadCount(), std::min(CPU_COUNT(&saved), 8));
}

TEST(ThreadPool, CoversEveryIndexOnceWhateverTheSplit) {
    // Many short jobs back to back, as the decoder issues them.
    for (int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        for (int64_t count : {0, 1, 7, 1000}) {
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            pool.parallelFor(count, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; ++i) seen[size_t(i)]++;
            });
            pool.parallelForDynamic(count, 16, [&](int64_t b, int64_t e, int) {
                for (int64_t i = b; i < e; ++i) seen[size_t(i)]++;
            });
            for (auto& s : seen) EXPECT_EQ(s.load(), 2);
        }
        std::atomic<int64_t> sum{0};
        for (int job = 0; job < 2000; ++job) {
            pool.parallelForDynamic(64, 4, [&](int64_t b, int64_t e, int t) {
                EXPECT_LT(t, threads);
                // Never more than the grain, even on one thread: callers take one task per chunk.
                EXPECT_LE(e - b, 4);
                sum += e - b;
            });
        }
        EXPECT_EQ(sum.load(), 2000 * 64);
    }
}

TEST(ThreadPool, AJobEndsOnlyOnceAWorkersSlowChunkHasEnded) {
    // A worker that stays inside its chunk far beyond the caller's spin (as a preempted one
    // does) makes the caller sleep: it must wake for that worker, and not before it is done.
    ThreadPool pool(3);
    for (int job = 0; job < 20; ++job) {
        std::vector<std::atomic<int>> done(8);
        pool.parallelForDynamic(8, 1, [&](int64_t b, int64_t, int t) {
            if (t != 0) std::this_thread::sleep_for(std::chrono::milliseconds(job % 2 ? 5 : 0));
            done[size_t(b)].store(1, std::memory_order_relaxed);
        });
        for (auto& d : done) ASSERT_EQ(d.load(std::memory_order_relaxed), 1) << "job " << job;
    }
}

// Every piece runs once, after its panel's preparation and with it in view; a thread held up
// in its panel (a preempted one) leaves its remaining pieces to the others, and a panel's
// preparation runs once, on the thread that took it.
TEST(ThreadPool, PanelsArePreparedOnceAndTheirPiecesShared) {
    for (const int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        for (const auto& [panels, pieces] : {std::pair<int64_t, int64_t>{1, 1}, {3, 40}, {8, 24}, {20, 5}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(panels) + " panels");
            std::vector<std::atomic<int>> prepared(static_cast<size_t>(panels)), ran(static_cast<size_t>(panels * pieces));
            std::vector<std::atomic<int>> preparer(static_cast<size_t>(panels)), others(static_cast<size_t>(panels));
            pool.parallelForPanels(
                panels, pieces,
                [&](int64_t p, int t) {
                    // The first panel's thread is held up inside its first piece below.
                    prepared[size_t(p)].fetch_add(1);
                    preparer[size_t(p)].store(t);
                },
                [&](int64_t p, int64_t i, int t) {
                    EXPECT_EQ(prepared[size_t(p)].load(), 1) << "a piece of panel " << p << " before its preparation";
                    if (t != preparer[size_t(p)].load()) others[size_t(p)].fetch_add(1);
                    if (p == 0 && i == 0 && threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ran[size_t(p * pieces + i)].fetch_add(1);
                });
            for (auto& v : prepared) EXPECT_EQ(v.load(), 1);
            for (auto& v : ran) EXPECT_EQ(v.load(), 1);
            if (threads > 1 && pieces > 1) EXPECT_EQ(others[0].load(), pieces - 1) << "the held-up panel was not shared";
        }
    }
}

}  // namespace
}  // namespace mb::ggml
