// Benchmark of the Parakeet runtime on a random model of the published size (written
// once to the given path): load time, then real-time factor and peak memory for 5, 30
// and 120 s of audio at 1, 4 and 8 threads, each run in a fresh process so its peak is
// its own. MB_GGML_CPU (amx, vnni, avxvnni, avx512, avx2) measures the paths other
// machines take.
//
// usage: parakeet_bench [MODEL_PATH [SECONDS [THREADS]]]   (default /tmp/parakeet-bench.gguf,
// every length and thread count)
//
// How far the encoder strays from the float64 reference (tests/runtimes/parakeet/
// parakeet_reference.py, run on the same model and samples into REFERENCE_DIR), on the default
// path and the exact one at 1, 2, 4 and 8 threads: the RMS and largest difference over the
// reference's standard deviation, whether the output is the same bit for bit as at one thread,
// and whether the greedy tokens are the reference's:
//   parakeet_bench --fidelity MODEL SAMPLES_F32 REFERENCE_DIR

#include "support/ReferenceFigures.h"

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/parakeet/ParakeetDecoder.h"
#include "runtimes/parakeet/ParakeetEncoder.h"
#include "runtimes/parakeet/ParakeetFrontEnd.h"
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
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace {

namespace bench = mb::bench;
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

int fidelity(const std::string& modelPath, const std::string& samplesPath, const std::string& refDir) {
    const auto model = mb::ParakeetModel::load(modelPath);
    const auto& hp = model->hparams();
    const std::vector<float> samples = bench::readFloats(samplesPath), want = bench::readFloats(refDir + "/encoded.f32");
    std::ifstream tokensFile(refDir + "/tokens.txt");
    const std::string wantTokens((std::istreambuf_iterator<char>(tokensFile)), std::istreambuf_iterator<char>());
    std::printf("%s; %zu samples, %zu encoder values, spread %.4g\n", mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str(),
                samples.size(), want.size(), bench::spreadOf(want));
    for (const auto precision : {mb::ggml::MatMulPrecision::reduced, mb::ggml::MatMulPrecision::exact}) {
        std::vector<float> single;
        for (const int threads : {1, 2, 4, 8}) {
            mb::ggml::ThreadPool pool(threads);
            const auto features = mb::parakeetFeatures(samples.data(), int64_t(samples.size()), model->melFilters(),
                                                       hp.featIn, hp.preemph, pool);
            mb::ParakeetEncoder encoder(*model, pool, precision);
            const std::vector<float> got = encoder.encode(features);
            if (got.size() != want.size()) {
                std::printf("the encoder gave %zu values, the reference %zu\n", got.size(), want.size());
                return 1;
            }
            const bench::Stray stray = bench::strayFrom(got, want);
            if (threads == 1) single = got;
            mb::ParakeetDecoder decoder(*model, pool);
            mb::ParakeetPredictorState state;
            std::ostringstream tokens;
            for (const auto& e : decoder.decode(got.data(), int64_t(got.size()) / hp.dModel, state))
                tokens << e.token << ' ' << e.frame << ' ' << e.duration << '\n';
            std::printf("%-7s %d threads: RMS %.3g of the spread, largest %.3g; %s one thread's; tokens %s\n",
                        precision == mb::ggml::MatMulPrecision::exact ? "exact" : "default", threads,
                        stray.rms, stray.largest,
                        got == single ? "the same as" : "differs from", tokens.str() == wantTokens ? "the reference's" : "differ");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fidelity") return fidelity(argv[2], argv[3], argv[4]);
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
