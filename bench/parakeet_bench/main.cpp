// Benchmark of the Parakeet runtime on a random model of the published size (written
// once to the given path): load time, then real-time factor and peak memory for 5, 30
// and 120 s of audio at 1, 4 and 8 threads, each run in a fresh process so its peak is
// its own. MB_GGML_CPU (amx, vnni, avxvnni, avx512, avx2) measures the paths other
// machines take.
//
// usage: parakeet_bench [MODEL_PATH [SECONDS [THREADS]]]   (default /tmp/parakeet-bench.gguf,
// every length and thread count)

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/parakeet/ParakeetModelWriter.h"
#include "runtimes/parakeet/ParakeetTranscriber.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> audio(int seconds) {
    std::vector<float> s(size_t(seconds) * 16000);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < s.size(); ++i) s[i] = float(0.2 * std::sin(2 * M_PI * 220.0 * double(i) / 16000.0)) + noise(rng);
    return s;
}

void runOne(const std::string& path, int seconds, int threads) {
    const auto t0 = Clock::now();
    auto model = mb::ParakeetModel::load(path);
    mb::ParakeetTranscriber transcriber(model, threads);
    const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const std::vector<float> s = audio(seconds);
    mb::ParakeetPredictorState warm;
    transcriber.transcribe(s.data(), 16000, warm);  // touch the weights once
    mb::ParakeetPredictorState state;
    transcriber.transcribe(s.data(), int64_t(s.size()), state);
    const auto& t = transcriber.lastTimings();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%4d s  %d threads  load %6.0f ms  total %7.0f ms (features %5.0f, encoder %6.0f, decoder %5.0f)  "
                "%6.1fx real time  peak %6.0f MB\n",
                seconds, threads, loadMs, t.totalMs, t.featuresMs, t.encoderMs, t.decoderMs,
                seconds * 1000.0 / t.totalMs, double(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/parakeet-bench.gguf";
    if (!std::filesystem::exists(path)) {
        std::printf("writing a random model of the published size to %s\n", path.c_str());
        mb::ParakeetModelWriter(mb::ParakeetModelWriter::fullHparams(), 1).write(path);
    }
    std::printf("model file %.1f MB, %s\n", double(std::filesystem::file_size(path)) / 1e6,
                mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str());
    std::fflush(stdout);
    std::vector<int> lengths{5, 30, 120}, threadCounts{1, 4, 8};
    if (argc > 2) lengths = {std::atoi(argv[2])};
    if (argc > 3) threadCounts = {std::atoi(argv[3])};
    for (int seconds : lengths) {
        for (int threads : threadCounts) {
            const pid_t pid = fork();
            if (pid == 0) {
                runOne(path, seconds, threads);
                _exit(0);
            }
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    return 0;
}
