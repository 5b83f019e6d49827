// Benchmark of the diarization runtime on a random model of the published size (written once
// to the given path): real-time factor and peak memory for 60 s, 10 min and 60 min of audio at
// 1, 4 and 8 threads, each run in a fresh process so its peak is its own. The audio is made
// piece by piece as the reader is asked, as a session's spill file is read, so the figures
// hold the runtime's memory and not the recording's. MB_GGML_CPU (amx, vnni, avxvnni, avx512,
// avx2) measures the paths other machines take.
//
// usage: diarization_bench [MODEL_PATH [SECONDS [THREADS]]]   (default /tmp/diarization-bench.gguf,
// every length and thread count)

#include "runtimes/diarization/DiarizationModelWriter.h"
#include "runtimes/diarization/SpeakerDiarizer.h"
#include "runtimes/ggml/CpuPlan.h"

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

void runOne(const std::string& path, int seconds, int threads) {
    const auto t0 = Clock::now();
    auto diarizer = mb::SpeakerDiarizer::load(path, threads);
    const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const int64_t total = int64_t(seconds) * 16000;
    int64_t at = 0;
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    // Two alternating tones in noise, made as they are read.
    const auto reader = [&](float* into, int64_t capacity) {
        const int64_t n = std::min(capacity, total - at);
        for (int64_t i = 0; i < n; ++i) {
            const double t = double(at + i) / 16000.0;
            const double pitch = int(t / 4.0) % 2 ? 310.0 : 140.0;
            into[i] = float(0.2 * std::sin(2 * M_PI * pitch * t)) + noise(rng);
        }
        at += n;
        return n;
    };
    const auto t1 = Clock::now();
    const mb::DiarizationResult r = diarizer->diarize(reader, total);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Processor time as well: on a machine others share, the wall clock also counts their work.
    const double cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    std::printf("%5d s  %d threads  load %5.0f ms  diarize %8.0f ms  %7.1fx real time  cpu %8.0f ms  %5zu segments  "
                "peak %5.0f MB\n",
                seconds, threads, loadMs, ms, seconds * 1000.0 / ms, cpuMs, r.segments.size(),
                double(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/diarization-bench.gguf";
    if (!std::filesystem::exists(path)) {
        std::printf("writing a random model of the published size to %s\n", path.c_str());
        mb::DiarizationModelWriter(mb::DiarizationModelWriter::fullHparams(), 1).write(path);
    }
    std::printf("model file %.1f MB (%lld bytes), %s\n", double(std::filesystem::file_size(path)) / 1e6,
                (long long)std::filesystem::file_size(path), mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str());
    std::fflush(stdout);
    std::vector<int> lengths{60, 600, 3600}, threadCounts{1, 4, 8};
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
