// Benchmark of the diarization runtime on a random model of the published size (written once
// to the given path): real-time factor and peak memory for 60 s, 10 min and 60 min of audio at
// 1, 4 and 8 threads, each run in a fresh process so its peak is its own. The audio is made
// piece by piece as the reader is asked, as a session's spill file is read, so the figures
// hold the runtime's memory and not the recording's, and little of its time. MB_GGML_CPU
// (amx, vnni, avxvnni, avx512, avx2) measures the paths other machines take.
//
// usage: diarization_bench [MODEL_PATH [SECONDS [THREADS]]]   (default /tmp/diarization-bench.gguf,
// every length and thread count)
//        diarization_bench --stages [MODEL_PATH [THREADS]]
// The second form times the stages of one full offline call (cache, FIFO, chunk and look-ahead
// rows) one by one, several times each: the transformer blocks, the attention within them,
// the head, and the front end and stacking projection for the chunk's audio.
//        diarization_bench --fidelity MODEL REFERENCE_DIR
// The third form sets one call over the whole of tests/runtimes/diarization/
// diarization_reference.py's features (run on the same model into REFERENCE_DIR) against that
// script's float64 probabilities, on the default path and the exact one at 1, 2, 4 and 8
// threads: the RMS and largest difference over the reference's standard deviation, of the
// probabilities and of their logits, and whether they are the same bit for bit as at one thread.

#include "support/ReferenceFigures.h"

#include "runtimes/diarization/DiarizationModelWriter.h"
#include "runtimes/diarization/DiarizationNetwork.h"
#include "runtimes/diarization/SpeakerDiarizer.h"
#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/LogMel.h"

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
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void runOne(const std::string& path, int seconds, int threads) {
    const auto t0 = Clock::now();
    auto diarizer = mb::SpeakerDiarizer::load(path, threads);
    const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const int64_t total = int64_t(seconds) * 16000;
    int64_t at = 0;
    // Two tones alternating every 4 s in noise, put together as they are read from a second
    // of each tone (whole periods) and 4.1 s of noise made beforehand: drawn sample by sample
    // as they were read, they took as long as a tenth of one thread's diarization, on the
    // caller's thread between the calls, which a session reading its spill file does not.
    constexpr int64_t kRate = 16000, kNoise = 1 << 16;
    std::vector<float> tones(static_cast<size_t>(2 * kRate)), noise(static_cast<size_t>(kNoise));
    for (int64_t i = 0; i < kRate; ++i) {
        tones[size_t(i)] = float(0.2 * std::sin(2 * M_PI * 140.0 * double(i) / kRate));
        tones[size_t(kRate + i)] = float(0.2 * std::sin(2 * M_PI * 310.0 * double(i) / kRate));
    }
    std::mt19937 rng(1);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    for (float& v : noise) v = normal(rng);
    const auto reader = [&](float* into, int64_t capacity) {
        const int64_t n = std::min(capacity, total - at);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t s = at + i;
            into[i] = tones[size_t((s / (4 * kRate)) % 2 * kRate + s % kRate)] + noise[size_t(s % kNoise)];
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

// The median of `repeats` timings of f, in milliseconds.
template <class F>
double medianMs(int repeats, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void stages(const std::string& path, int threads) {
    const auto model = mb::DiarizationModel::load(path);
    const mb::DiarizationHparams& hp = model->hparams();
    const mb::DiarizationGeometry g = mb::DiarizationGeometry::offline();
    const int64_t L = int64_t(hp.cacheLength) + g.fifo + g.chunk + g.rightContext, d = hp.dModel;
    const int64_t hd = hp.headDim();
    mb::ggml::ThreadPool pool(threads, mb::ggml::ThreadPool::Waiting::sleep);  // as the diarizer's
    mb::DiarizationNetwork network(*model, pool);
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> x(size_t(L * d)), qkv(size_t(L * 3 * d)), ctx(size_t(L * d)), logits;
    for (float& v : x) v = normal(rng);
    for (float& v : qkv) v = 0.2f * normal(rng);
    const int repeats = 5;
    network.block(0, x.data(), L);  // first use: buffers
    const double block = medianMs(repeats, [&] { network.block(0, x.data(), L); });
    const double attention = medianMs(repeats, [&] {
        mb::ggml::attentionBf16(pool, qkv.data(), 3 * d, qkv.data() + d, 3 * d, qkv.data() + 2 * d, 3 * d, ctx.data(),
                                d, L, int(hp.nHeads), int(hd));
    });
    const double head = medianMs(repeats, [&] { network.head(x.data(), L, logits); });
    // The chunk's new audio: its mel frames (each a 512-sample window) and their stacking.
    const int64_t frames = int64_t(g.chunk) * hp.stacking;
    mb::ggml::LogMelBank bank(model->melFilters(), hp.featIn);
    std::vector<float> mel(size_t(frames * hp.featIn)), embedded(size_t(g.chunk * d));
    const double frontEnd = medianMs(repeats, [&] {
        pool.parallelFor(frames, [&](int64_t lo, int64_t hi) {
            std::vector<double> f(static_cast<size_t>(mb::ggml::LogMelBank::fftSize));
            for (int64_t r = lo; r < hi; ++r) {
                for (size_t i = 0; i < f.size(); ++i) f[i] = 0.1 * std::sin(double(r * 160 + int64_t(i)) * 0.05);
                bank.logMel(f.data(), mel.data() + r * hp.featIn);
            }
        });
    });
    const double embed = medianMs(repeats, [&] { network.embed(mel.data(), g.chunk, embedded.data()); });
    const double call = block * hp.nLayers + head;
    std::printf("one call of %lld rows, %d threads (medians of %d):\n", (long long)L, threads, repeats);
    std::printf("  %d blocks      %8.1f ms  (%.2f ms each: attention kernel %.2f, products, norms and rotation %.2f)\n",
                hp.nLayers, block * hp.nLayers, block, attention, block - attention);
    std::printf("  head           %8.1f ms\n", head);
    std::printf("  front end      %8.1f ms  (mel frames of the chunk's %.1f s of audio)\n", frontEnd,
                double(frames) * 0.01);
    std::printf("  stacking       %8.1f ms\n", embed);
    std::printf("  call           %8.1f ms  -> %.0fx real time for the chunk (%.1f s)\n", call + frontEnd + embed,
                double(frames) * 10.0 / (call + frontEnd + embed), double(frames) * 0.01);
}

int fidelity(const std::string& path, const std::string& refDir) {
    const auto model = mb::DiarizationModel::load(path);
    const auto& hp = model->hparams();
    const std::vector<float> features = mb::bench::readFloats(refDir + "/features.f32"),
                             want = mb::bench::readFloats(refDir + "/onecall.f32");
    const int64_t frames = int64_t(features.size()) / hp.featIn, rows = (frames + hp.stacking - 1) / hp.stacking;
    std::vector<float> stacked(size_t(rows * hp.stacking * hp.featIn), 0.0f);
    std::copy(features.begin(), features.end(), stacked.begin());
    // The reference's logits, from its probabilities.
    std::vector<float> wantLogits(want.size());
    for (size_t i = 0; i < want.size(); ++i) wantLogits[i] = float(std::log(double(want[i]) / (1.0 - double(want[i]))));
    std::printf("%s; %lld rows, %zu probabilities, spread %.4g (logits %.4g)\n",
                mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str(), static_cast<long long>(rows), want.size(),
                mb::bench::spreadOf(want), mb::bench::spreadOf(wantLogits));
    for (const auto precision : {mb::ggml::MatMulPrecision::reduced, mb::ggml::MatMulPrecision::exact}) {
        std::vector<float> single;
        for (const int threads : {1, 2, 4, 8}) {
            mb::ggml::ThreadPool pool(threads);
            mb::DiarizationNetwork network(*model, pool, precision);
            std::vector<float> embeddings(size_t(rows * hp.dModel)), probs;
            network.embed(stacked.data(), rows, embeddings.data());
            network.forward(embeddings.data(), rows, probs);
            const mb::bench::Stray logitStray = mb::bench::strayFrom(probs, wantLogits);
            for (float& v : probs) v = 1.0f / (1.0f + std::exp(-v));
            if (probs.size() != want.size()) {
                std::printf("the network gave %zu probabilities, the reference %zu\n", probs.size(), want.size());
                return 1;
            }
            if (threads == 1) single = probs;
            const mb::bench::Stray stray = mb::bench::strayFrom(probs, want);
            // A digest of the bits, so that a change meant to keep them can be held to them.
            uint64_t digest = 1469598103934665603ull;
            for (const float v : probs) {
                uint32_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                digest = (digest ^ bits) * 1099511628211ull;
            }
            std::printf("%-7s %d threads: probabilities RMS %.3g of their spread, largest %.3g; logits RMS %.3g, "
                        "largest %.3g; %s one thread's; digest %016llx\n",
                        precision == mb::ggml::MatMulPrecision::exact ? "exact" : "default", threads, stray.rms,
                        stray.largest, logitStray.rms, logitStray.largest, probs == single ? "the same as" : "differs from",
                        static_cast<unsigned long long>(digest));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--fidelity") return fidelity(argv[2], argv[3]);
    if (argc > 1 && std::string(argv[1]) == "--stages") {
        const std::string path = argc > 2 ? argv[2] : "/tmp/diarization-bench.gguf";
        if (!std::filesystem::exists(path))
            mb::DiarizationModelWriter(mb::DiarizationModelWriter::fullHparams(), 1).write(path);
        std::printf("%s\n", mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str());
        stages(path, argc > 3 ? std::atoi(argv[3]) : 8);
        return 0;
    }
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
