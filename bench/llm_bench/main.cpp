// Benchmark of the language-model runtime on random weights of the published shapes:
// prefill and decode speed, time to the first token with and without a kept prompt prefix,
// a dictation clean-up with a warm prefix, peak memory, and the machine's memory-read
// bandwidth beside them (decode reads every weight once per token).
//
// Beside each thread count's speeds: how far the default path's logits stray from the exact
// path's (every product on float inputs) for the same prompt, after the prefill and after one
// decoded token, as the RMS and the largest difference, and the RMS as a share of the exact
// logits' spread (their standard deviation).
//
// usage: llm_bench [--threads 1,4,8] [--folder DIR] [--only prefill|decode|fidelity] [--prompt N] MODEL
//        (MODEL: qwen35-2b, qwen35-4b, gemma3-4b)
// One model per run, so that the peak memory is that model's. MB_GGML_CPU picks a lower path.
// --only runs one phase alone, longer (three 512-token prefills, or 200 tokens decoded after the
// 512-token prompt, the context of the full run's decode), for
// profiles and for timing two builds side by side; --only fidelity prints the logits' figures
// alone, with a digest of the default path's logits' bits. --prompt N shortens the prompt of
// --only prefill (512 tokens), so that one thread's prefill can be timed in rounds beside
// another build's on a busy machine.

#include "runtimes/ggml/AffineMatMul.h"
#include "runtimes/ggml/HugePageAllocator.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/llm/LlmContext.h"
#include "runtimes/llm/LlmGenerator.h"
#include "runtimes/llm/LlmSnapshotWriter.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mb;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of every thread of this process, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Read bandwidth over a buffer far larger than the caches: a plain sum
// (what the hardware's own prefetching gives), and (ahead) the same asking for the data 4 KiB
// ahead as the products do, which reads faster on some machines: then the plain figure is no
// upper bound, and the decode's share of the other is printed beside it. The buffer lies on
// huge pages, as the model's weights do (small pages read slower on some machines, so a
// buffer on them would understate the limit).
struct Bandwidth {
    double plain = 0.0, ahead = 0.0;
};

// One pass of each kind over `buffer` (words 64-bit words), in GB/s.
Bandwidth readBandwidth(ggml::ThreadPool& pool, const uint64_t* buffer, size_t words) {
    Bandwidth figures;
    std::vector<uint64_t> sums(size_t(pool.size()) * 8);
    for (const bool ahead : {false, true}) {
        const auto start = Clock::now();
        pool.parallelForDynamic(int64_t(words), int64_t(words) / (8 * pool.size()), [&](int64_t lo, int64_t hi, int t) {
            uint64_t s[8] = {};
            for (int64_t i = lo; i + 8 <= hi; i += 8) {
                if (ahead) __builtin_prefetch(&buffer[size_t(std::min(hi - 1, i + 512))], 0, 3);
                for (int j = 0; j < 8; ++j) s[j] += buffer[size_t(i + j)];
            }
            for (int j = 0; j < 8; ++j) sums[size_t(t * 8 + j)] += s[j];
        });
        (ahead ? figures.ahead : figures.plain) = double(words * 8) / seconds(start, Clock::now()) / 1e9;
    }
    return figures;
}

// Measures the read bandwidth on request, in a child process with a pool of its own, so that
// its buffer stays out of this one's peak memory. The machine may be shared, its bandwidth
// changing from one second to the next: a phase's figure is set against readings taken just
// before and just after it, not against one taken minutes earlier.
class BandwidthProbe {
public:
    explicit BandwidthProbe(int threads) {
        if (pipe(ask_) != 0 || pipe(answer_) != 0) std::abort();
        child_ = fork();
        if (child_ != 0) {
            close(ask_[0]);
            close(answer_[1]);
            return;
        }
        // Without the parent's ends, so that its closing the pipe ends this loop.
        close(ask_[1]);
        close(answer_[0]);
        ggml::ThreadPool pool(threads);
        const size_t words = size_t(1) << 27;  // 1 GiB
        auto* buffer = static_cast<uint64_t*>(ggml::allocateHugePages(words * 8));
        pool.parallelFor(int64_t(words), [&](int64_t lo, int64_t hi) {
            for (int64_t i = lo; i < hi; ++i) buffer[size_t(i)] = uint64_t(i);
        });
        for (int passes = 0; read(ask_[0], &passes, sizeof passes) == sizeof passes;) {
            Bandwidth best;
            for (int pass = 0; pass < passes; ++pass) {
                const Bandwidth b = readBandwidth(pool, buffer, words);
                best.plain = std::max(best.plain, b.plain);
                best.ahead = std::max(best.ahead, b.ahead);
            }
            (void)!write(answer_[1], &best, sizeof best);
        }
        _exit(0);
    }
    ~BandwidthProbe() {
        close(ask_[1]);
        waitpid(child_, nullptr, 0);
        close(answer_[0]);
    }
    BandwidthProbe(const BandwidthProbe&) = delete;
    BandwidthProbe& operator=(const BandwidthProbe&) = delete;

    // The best of `passes` passes of each kind.
    Bandwidth measure(int passes) {
        Bandwidth best;
        (void)!write(ask_[1], &passes, sizeof passes);
        (void)!read(answer_[0], &best, sizeof best);
        return best;
    }

private:
    pid_t child_ = -1;
    int ask_[2]{-1, -1}, answer_[2]{-1, -1};
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

std::vector<int> parseList(const std::string& s) {
    std::vector<int> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

// The default path's logits against the exact path's for one prompt: after the prompt, and
// after one token decoded past it (the exact path's greedy choice, fed to both).
struct Fidelity {
    double prefillRms = 0.0, prefillMax = 0.0, prefillSpread = 0.0;
    double decodeRms = 0.0, decodeMax = 0.0, decodeSpread = 0.0;
    // Of the default path's logits' bits after the prompt and after the decoded token, so that a
    // change meant to keep them can be held to them.
    uint64_t digest = 1469598103934665603ull;
};

Fidelity measureFidelity(const std::shared_ptr<const llm::LlmModel>& model, int threads,
                         const std::vector<int32_t>& prompt, ggml::MatMulPrecision precision) {
    ggml::ThreadPool pool(threads);
    llm::LlmContext exact(model, pool, ggml::MatMulPrecision::exact, ggml::MatMulPrecision::exact);
    llm::LlmContext fast(model, pool, precision, precision);
    const size_t vocab = size_t(model->config().vocab);
    std::vector<float> want(vocab), got(vocab);
    Fidelity f;
    auto compare = [&](double& rms, double& largest, double& spread) {
        double sum = 0.0, squares = 0.0, error = 0.0;
        largest = 0.0;
        for (size_t i = 0; i < vocab; ++i) {
            const double d = double(got[i]) - double(want[i]);
            error += d * d;
            largest = std::max(largest, std::fabs(d));
            sum += want[i];
            squares += double(want[i]) * want[i];
        }
        rms = std::sqrt(error / double(vocab));
        const double mean = sum / double(vocab);
        spread = std::sqrt(std::max(0.0, squares / double(vocab) - mean * mean));
        for (const float v : got) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            f.digest = (f.digest ^ bits) * 1099511628211ull;
        }
    };
    exact.forward(prompt.data(), int64_t(prompt.size()), want.data());
    fast.forward(prompt.data(), int64_t(prompt.size()), got.data());
    compare(f.prefillRms, f.prefillMax, f.prefillSpread);
    const int32_t next = int32_t(std::max_element(want.begin(), want.end()) - want.begin());
    exact.forward(&next, 1, want.data());
    fast.forward(&next, 1, got.data());
    compare(f.decodeRms, f.decodeMax, f.decodeSpread);
    return f;
}

void printFidelity(const Fidelity& f, size_t promptTokens) {
    std::printf("  default path against the exact one, %zu-token prompt: prefill logits RMS %.4f (%.4f of their spread "
                "%.3f), largest %.3f; decoded token RMS %.4f (%.4f of %.3f), largest %.3f; digest %016llx\n",
                promptTokens, f.prefillRms, f.prefillRms / f.prefillSpread, f.prefillSpread, f.prefillMax, f.decodeRms,
                f.decodeRms / f.decodeSpread, f.decodeSpread, f.decodeMax, static_cast<unsigned long long>(f.digest));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> threadCounts{1, 4, 8};
    std::filesystem::path folder = "/tmp/mb-llm-bench";
    std::string modelName, only;
    int promptTokens = 512;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threadCounts = parseList(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--folder" && i + 1 < argc) folder = argv[++i];
        else if (a == "--prompt" && i + 1 < argc) promptTokens = std::atoi(argv[++i]);
        else modelName = a;
    }
    llm::LlmSnapshotShape shape;
    if (modelName == "qwen35-2b") shape = llm::LlmSnapshotShape::qwen35_2B();
    else if (modelName == "qwen35-4b") shape = llm::LlmSnapshotShape::qwen35_4B();
    else if (modelName == "gemma3-4b") shape = llm::LlmSnapshotShape::gemma3_4B();
    else modelName.clear();
    if (modelName.empty() || (!only.empty() && only != "prefill" && only != "decode" && only != "fidelity") ||
        promptTokens < 1 || promptTokens > 512 || (promptTokens != 512 && only != "prefill")) {
        std::fprintf(stderr,
                     "usage: llm_bench [--threads 1,4,8] [--folder DIR] [--only prefill|decode|fidelity] "
                     "[--prompt 1-512, with --only prefill] qwen35-2b|qwen35-4b|gemma3-4b\n");
        return 1;
    }
    shape.textFiles = true;
    const auto snapshot = folder / modelName;
    if (!std::filesystem::exists(snapshot / "config.json")) {
        std::printf("writing %s ...\n", snapshot.c_str());
        std::fflush(stdout);
        llm::writeLlmSnapshot(snapshot, shape);
        // Generation from token ids needs no template.
        std::filesystem::remove(snapshot / "chat_template.jinja");
    }
    std::printf("%s, 4-bit products on %s\n", modelName.c_str(), ggml::affineProductPath().c_str());

    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> byteToken(0, 255);
    auto randomTokens = [&](int n) {
        std::vector<int32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(byteToken(rng));
        return v;
    };
    const std::vector<int32_t> prompt = randomTokens(512);
    const std::vector<int32_t> system(prompt.begin(), prompt.begin() + 460);

    if (only == "fidelity") {
        const auto model = llm::LlmModel::load(snapshot);
        for (int threads : threadCounts) {
            std::printf("threads %d:\n", threads);
            printFidelity(measureFidelity(model, threads, prompt, llm::LlmGeneratorOptions{}.precision), prompt.size());
            std::fflush(stdout);
        }
        return 0;
    }
    if (!only.empty()) {
        for (int threads : threadCounts) {
            llm::LlmGeneratorOptions options;
            options.threads = threads;
            const auto generator = llm::LlmGenerator::load(snapshot, {}, options);
            llm::GenerationOptions run;
            if (only == "prefill") {
                run.maxNewTokens = 1;
                // Beside the speed, the tokens per processor second: on a machine whose other work
                // takes turns on the same processors, the figure that moves less with it.
                double best = 0.0, bestPerCpu = 0.0;
                for (int pass = 0; pass < 3; ++pass) {
                    // A different first token each pass: nothing of the previous one is kept.
                    std::vector<int32_t> tokens(prompt.begin(), prompt.begin() + promptTokens);
                    tokens[0] = int32_t(pass);
                    const double cpu = cpuSeconds();
                    best = std::max(best, generator->generate(tokens, run, {}).prefillTokensPerSecond());
                    bestPerCpu = std::max(bestPerCpu, double(promptTokens) / (cpuSeconds() - cpu));
                }
                std::printf("threads %d: prefill %.1f tokens/s (%d-token prompt, best of 3; %.1f tokens per processor second)\n",
                            threads, best, promptTokens, bestPerCpu);
            } else {
                run.maxNewTokens = 201;
                const auto decoded = generator->generate(prompt, run, {});
                std::printf("threads %d: decode %.1f tokens/s\n", threads, decoded.decodeTokensPerSecond());
            }
            std::fflush(stdout);
        }
        std::printf("peak RSS %.0f MB\n", peakRssMb());
        return 0;
    }

    for (int threads : threadCounts) {
        BandwidthProbe probe(threads);
        llm::LlmGeneratorOptions options;
        options.threads = threads;
        const auto loadStart = Clock::now();
        const auto model = llm::LlmModel::load(snapshot);
        const auto generator = std::make_unique<llm::LlmGenerator>(model, options);
        const double loadSeconds = seconds(loadStart, Clock::now());
        const Fidelity fidelity = measureFidelity(model, threads, prompt, options.precision);
        const double weightGb = double(generator->model().weightBytes()) / 1e9;

        llm::GenerationOptions one;
        one.maxNewTokens = 1;
        const double cpu0 = cpuSeconds();
        const auto cold = generator->generate(prompt, one, {});
        const double prefillCpu = cpuSeconds() - cpu0;

        // Decode in rounds, each set against the bandwidth read just before and just after it.
        // Every round extends the sequence: only the previous round's last token is prefilled.
        constexpr int kRounds = 6, kRoundTokens = 24;
        llm::GenerationOptions decode;
        decode.maxNewTokens = kRoundTokens + 1;
        std::vector<int32_t> sequence = prompt;
        sequence.push_back(cold.tokens.empty() ? 0 : cold.tokens.front());
        std::vector<Bandwidth> readings{probe.measure(2)};
        std::vector<double> rates, plainShares, aheadShares, plainReadings, aheadReadings;
        double decodeCpu = 0.0;
        int64_t decodedTokens = 0;
        for (int round = 0; round < kRounds; ++round) {
            const double cpu = cpuSeconds();
            const auto decoded = generator->generate(sequence, decode, {});
            decodeCpu += cpuSeconds() - cpu;
            decodedTokens += decoded.generatedTokens - 1;
            sequence.insert(sequence.end(), decoded.tokens.begin(), decoded.tokens.end());
            readings.push_back(probe.measure(2));
            const Bandwidth& before = readings[readings.size() - 2];
            const Bandwidth& after = readings.back();
            const double rate = decoded.decodeTokensPerSecond();
            rates.push_back(rate);
            plainShares.push_back(rate * weightGb / (0.5 * (before.plain + after.plain)));
            aheadShares.push_back(rate * weightGb / (0.5 * (before.ahead + after.ahead)));
        }
        for (const Bandwidth& r : readings) {
            plainReadings.push_back(r.plain);
            aheadReadings.push_back(r.ahead);
        }
        const auto [minRate, maxRate] = std::minmax_element(rates.begin(), rates.end());
        const auto [minShare, maxShare] = std::minmax_element(plainShares.begin(), plainShares.end());
        const auto [minPlain, maxPlain] = std::minmax_element(plainReadings.begin(), plainReadings.end());
        const double bandwidth = median(plainReadings);

        // A dictation: the same system turn, about 40 new prompt tokens, 40 generated.
        llm::GenerationOptions cleanup;
        cleanup.maxNewTokens = 40;
        cleanup.checkpoint = int64_t(system.size());
        std::vector<int32_t> first = system, second = system;
        for (int32_t t : randomTokens(40)) first.push_back(t);
        for (int32_t t : randomTokens(40)) second.push_back(t);
        (void)generator->generate(first, cleanup, {});
        const auto dictationStart = Clock::now();
        const auto warm = generator->generate(second, cleanup, {});
        const double dictationSeconds = seconds(dictationStart, Clock::now());

        std::printf(
            "threads %d: bandwidth %.1f GB/s (median of %zu readings, %.1f-%.1f), weights %.2f GB/token, load %.2f s\n"
            "  prefill %.1f tokens/s (512 tokens, first token after %.2f s cold; %.1f tokens per processor second)\n"
            "  decode %.1f tokens/s (median of %d rounds of %d tokens, %.1f-%.1f; %.1f tokens per processor second)\n"
            "  decode = %.0f %% of the bandwidth limit (median of the rounds' shares, %.0f-%.0f %%; each round against "
            "the readings just before and after it; limit at the median reading %.1f tokens/s)\n"
            "  read bandwidth asking 4 KiB ahead %.1f GB/s (median): decode = %.0f %% of that limit (median of the rounds)\n"
            "  warm prefix: %lld of %lld prompt tokens kept, first token after %.3f s; clean-up of 40 + 40 tokens %.2f s\n",
            threads, bandwidth, readings.size(), *minPlain, *maxPlain, weightGb, loadSeconds,
            cold.prefillTokensPerSecond(), cold.prefillSeconds, 512.0 / prefillCpu, median(rates), kRounds, kRoundTokens,
            *minRate, *maxRate, double(decodedTokens) / decodeCpu, 100.0 * median(plainShares), 100.0 * *minShare,
            100.0 * *maxShare, bandwidth / weightGb, median(aheadReadings), 100.0 * median(aheadShares),
            static_cast<long long>(warm.reusedTokens), static_cast<long long>(warm.promptTokens), warm.prefillSeconds,
            dictationSeconds);
        printFidelity(fidelity, prompt.size());
        std::fflush(stdout);
    }
    std::printf("peak RSS %.0f MB\n", peakRssMb());
    return 0;
}
