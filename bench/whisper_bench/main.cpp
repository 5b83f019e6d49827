// Times the Whisper runtime on one model and one WAV file:
//   whisper_bench MODEL WAV [threads] [repeats]
// prints load, mel, encoder per window, decoder per token, real-time factor and peak
// resident memory (the medians over `repeats` transcriptions, default 1). Models of the
// public shapes with random weights (f16, as the public files) are written by
//   whisper_bench --write-models DIR [--stddev S] [--embedding E] [--seed N] [tiny base small ...]
// (every shape when none is named; large-v3-turbo is 1.6 GB; weights N(0, S²), default 0.05,
// the token embedding N(0, E²), default 4 S; the weights' seeds start at N, default 1; a shape
// may also be named by its widths, STATExHEADSxLAYERS, e.g. 128x2x2). The greedy tokens of the
// first window (language en, at most 48) are printed by
//   whisper_bench --tokens MODEL WAV [threads]
// and the logits after each of a list of decoder tokens over the first window (float32; the
// pool's size, default 8, must not change them) by
//   whisper_bench --logits MODEL WAV TOKENS OUT [threads]
// and the encoder alone, `repeats` windows (median, fastest and slowest ms, then each) by
//   whisper_bench --encode MODEL WAV [threads] [repeats]
// WHISPER_BENCH_ENCODER=bfloat16 lets the encoder round to bfloat16 (tiles, else AVX-512 BF16
// products, where there are some), reduced the 8-bit products too (exact, the runtime's default:
// floats only).
// MB_GGML_CPU picks a kernel path (generic, avx2, avxvnni, avx512, bf16, vnni, amx);
// OPENBLAS_CORETYPE=Haswell does the same for OpenBLAS's matrix products (the exact path's and
// the convolutions'); the kernels OpenBLAS runs are printed beside the plan, as an environment
// that sets them slows those products.
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/whisper/WavFile.h"
#include "runtimes/whisper/WhisperMel.h"
#include "runtimes/whisper/WhisperModel.h"
#include "runtimes/whisper/WhisperNetwork.h"
#include "runtimes/whisper/WhisperModelWriter.h"
#include "runtimes/whisper/WhisperRecognizer.h"

#include <cblas.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

mb::ggml::MatMulPrecision encoderPrecision() {
    const char* v = std::getenv("WHISPER_BENCH_ENCODER");
    const std::string value = v ? v : "";
    if (value == "reduced") return mb::ggml::MatMulPrecision::reduced;
    if (value == "bfloat16") return mb::ggml::MatMulPrecision::bfloat16;
    return mb::ggml::MatMulPrecision::exact;
}

int writeModels(const std::string& dir, std::vector<std::string> names) {
    float stddev = 0.05f, embedding = 0.0f;
    uint32_t seed = 1;
    while (names.size() >= 2 && (names[0] == "--stddev" || names[0] == "--embedding" || names[0] == "--seed")) {
        if (names[0] == "--stddev") stddev = std::stof(names[1]);
        else if (names[0] == "--embedding") embedding = std::stof(names[1]);
        else seed = uint32_t(std::stoul(names[1]));
        names.erase(names.begin(), names.begin() + 2);
    }
    if (names.empty()) names = mb::whisperShapeNames();
    for (const std::string& name : names) {
        auto shape = mb::whisperShape(name);
        int state = 0, heads = 0, layers = 0;
        if (!shape && std::sscanf(name.c_str(), "%dx%dx%d", &state, &heads, &layers) == 3 && state > 0 && heads > 0 &&
            layers > 0 && state % heads == 0)
            shape = mb::whisperHyperParameters(state, heads, layers, layers);
        if (!shape) {
            std::fprintf(stderr, "whisper_bench: no model shape is called %s\n", name.c_str());
            return 1;
        }
        const std::string path = dir + "/ggml-" + name + ".bin";
        mb::WhisperModelWriter writer(*shape, seed, stddev, [](const std::string&) { return mb::ggml::GgmlType::f16; });
        if (embedding > 0.0f) writer.find("decoder.token_embedding.weight")->stddev = embedding;
        writer.write(path);
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int printTokens(const char* model, const char* wav, int threads) {
    const auto samples = mb::readWav16kMono(wav);
    mb::WhisperRecognizer recognizer;
    if (threads > 0) recognizer.setThreadCount(threads);
    recognizer.setEncoderPrecision(encoderPrecision());
    recognizer.load(model);
    mb::WhisperDecodingOptions o;
    o.language = "en";
    o.sampleLength = 48;
    for (const int32_t token : recognizer.firstWindowTokens(samples, o)) std::printf("%d ", token);
    std::printf("\n");
    return 0;
}

// The logits after each of `tokens` fed to the decoder over the first window, n_vocab
// float32 values a token, into `out`.
int writeLogits(const char* modelPath, const char* wav, const std::string& tokens, const char* out, int threads) {
    const auto samples = mb::readWav16kMono(wav);
    const auto model = mb::WhisperModel::load(modelPath);
    const auto& hp = model->hparams();
    mb::ggml::ThreadPool pool(threads);
    const auto mel = mb::WhisperMel::compute(samples.data(), int64_t(samples.size()), model->melFilters(), hp.nMels, pool);
    std::vector<float> window(size_t(hp.nMels) * mb::WhisperMel::kWindowFrames);
    mel.window(0, window.data());
    mb::WhisperNetwork network(*model, pool, encoderPrecision());
    network.encode(window.data());
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(out, "wb"), std::fclose);
    if (!f) throw std::runtime_error(std::string(out) + ": cannot write");
    for (size_t at = 0; at < tokens.size();) {
        size_t end = tokens.find(',', at);
        if (end == std::string::npos) end = tokens.size();
        const float* logits = network.decode(std::stoi(tokens.substr(at, end - at)), true);
        std::fwrite(logits, sizeof(float), size_t(hp.nVocab), f.get());
        at = end + 1;
    }
    return 0;
}

// The first window encoded `repeats` times: the encoder's own time, without the decoder.
int timeEncoder(const char* modelPath, const char* wav, int threads, int repeats) {
    const auto samples = mb::readWav16kMono(wav);
    const auto model = mb::WhisperModel::load(modelPath);
    const auto& hp = model->hparams();
    mb::ggml::ThreadPool pool(threads > 0 ? threads : mb::ggml::defaultThreadCount());
    const auto mel = mb::WhisperMel::compute(samples.data(), int64_t(samples.size()), model->melFilters(), hp.nMels, pool);
    std::vector<float> window(size_t(hp.nMels) * mb::WhisperMel::kWindowFrames);
    mel.window(0, window.data());
    mb::WhisperNetwork network(*model, pool, encoderPrecision());
    std::vector<double> ms;
    for (int r = 0; r < std::max(1, repeats); ++r) {
        const auto start = std::chrono::steady_clock::now();
        network.encode(window.data());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s; OpenBLAS kernels: %s\nthreads: %d\nencoder: %.1f ms per window (median of %zu; %.1f to %.1f)\n",
                mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str(), openblas_get_corename(), pool.size(), median(ms), ms.size(),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
    // The first window is not set apart from the others in the median: each in turn.
    std::printf("each window (ms):");
    for (const double m : ms) std::printf(" %.1f", m);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::string(argv[1]) == "--write-models")
            return writeModels(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--tokens")
            return printTokens(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
        if (argc >= 4 && argc <= 6 && std::string(argv[1]) == "--encode")
            return timeEncoder(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 0, argc == 6 ? std::atoi(argv[5]) : 3);
        if ((argc == 6 || argc == 7) && std::string(argv[1]) == "--logits")
            return writeLogits(argv[2], argv[3], argv[4], argv[5], argc == 7 ? std::atoi(argv[6]) : 8);
        if (argc < 3 || argc > 5) {
            std::fprintf(stderr, "usage: whisper_bench MODEL WAV [threads] [repeats] | whisper_bench --write-models DIR "
                                 "[--stddev S] [--embedding E] [--seed N] [shapes] | whisper_bench --tokens MODEL WAV [threads]\n");
            return 1;
        }
        const auto samples = mb::readWav16kMono(argv[2]);
        mb::WhisperRecognizer recognizer;
        if (argc >= 4) recognizer.setThreadCount(std::atoi(argv[3]));
        recognizer.setEncoderPrecision(encoderPrecision());
        const int repeats = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
        recognizer.load(argv[1]);
        mb::WhisperDecodingOptions o = mb::WhisperDecodingOptions::engineValues();
        o.language = "en";
        std::vector<double> mel, encoder, decoder, total;
        mb::WhisperTimings t;
        for (int r = 0; r < repeats; ++r) {
            recognizer.transcribe(samples, o);
            t = recognizer.lastTimings();
            mel.push_back(t.melMs);
            encoder.push_back(t.encoderWindows ? t.encoderMs / t.encoderWindows : 0.0);
            decoder.push_back(t.decoderSteps ? t.decoderMs / t.decoderSteps : 0.0);
            total.push_back(t.totalMs);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double audioSeconds = double(samples.size()) / 16000.0;
        const auto precision = encoderPrecision();
        std::printf("model: %s\n%s; OpenBLAS kernels: %s\nencoder products: %s; threads: %d, transcriptions: %d (medians)\n",
                    argv[1], mb::ggml::describeCpuPlan(mb::ggml::cpuPlan()).c_str(), openblas_get_corename(),
                    precision == mb::ggml::MatMulPrecision::exact      ? "exact"
                    : precision == mb::ggml::MatMulPrecision::reduced ? "reduced (tiles or 8-bit)"
                                                                       : "bfloat16 where present, else exact",
                    recognizer.threadCount(), repeats);
        std::printf("load: %.1f ms\n", t.loadMs);
        std::printf("mel: %.1f ms\n", median(mel));
        std::printf("encoder: %.1f ms per window (%d windows)\n", median(encoder), t.encoderWindows);
        std::printf("decoder: %.2f ms per token (%d decoder steps)\n", median(decoder), t.decoderSteps);
        std::printf("real-time factor: %.3f (%.1f ms for %.1f s)\n", median(total) / 1000.0 / audioSeconds, median(total),
                    audioSeconds);
        std::printf("peak RSS: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "whisper_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
