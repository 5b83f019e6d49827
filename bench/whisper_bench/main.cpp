// Times the Whisper runtime on one model and one WAV file:
//   whisper_bench MODEL WAV [threads]
// prints load, mel, encoder per window, decoder per token, real-time factor and peak
// resident memory. Models of the public sizes with random weights (f16, as the public
// files) are written by
//   whisper_bench --write-models DIR
// MB_GGML_CPU=avx2 (or generic) times the narrower kernel paths of our kernels;
// OPENBLAS_CORETYPE=Haswell does the same for OpenBLAS's matrix products.

#include "runtimes/ggml/Kernels.h"
#include "runtimes/whisper/WavFile.h"
#include "runtimes/whisper/WhisperModelWriter.h"
#include "runtimes/whisper/WhisperRecognizer.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

int writeModels(const std::string& dir) {
    struct Size {
        const char* name;
        int state, heads, layers;
    };
    for (const Size s : {Size{"tiny", 384, 6, 4}, Size{"base", 512, 8, 6}, Size{"small", 768, 12, 12}}) {
        const std::string path = dir + "/ggml-" + s.name + ".bin";
        mb::WhisperModelWriter writer(mb::whisperHyperParameters(s.state, s.heads, s.layers, s.layers), 1, 0.05f,
                                      [](const std::string&) { return mb::ggml::GgmlType::f16; });
        writer.write(path);
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--write-models") return writeModels(argv[2]);
        if (argc < 3 || argc > 4) {
            std::fprintf(stderr, "usage: whisper_bench MODEL WAV [threads] | whisper_bench --write-models DIR\n");
            return 1;
        }
        const auto samples = mb::readWav16kMono(argv[2]);
        mb::WhisperRecognizer recognizer;
        if (argc == 4) recognizer.setThreadCount(std::atoi(argv[3]));
        recognizer.load(argv[1]);
        mb::WhisperDecodingOptions o = mb::WhisperDecodingOptions::engineValues();
        o.language = "en";
        recognizer.transcribe(samples, o);
        const auto& t = recognizer.lastTimings();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double audioSeconds = double(samples.size()) / 16000.0;
        std::printf("model: %s\nkernels: %s, threads: %d\n", argv[1],
                    mb::ggml::cpuLevelName(mb::ggml::activeCpuLevel()).c_str(), recognizer.threadCount());
        std::printf("load: %.1f ms\n", t.loadMs);
        std::printf("mel: %.1f ms\n", t.melMs);
        std::printf("encoder: %.1f ms per window (%d windows)\n", t.encoderWindows ? t.encoderMs / t.encoderWindows : 0.0,
                    t.encoderWindows);
        std::printf("decoder: %.2f ms per token (%d decoder steps)\n", t.decoderSteps ? t.decoderMs / t.decoderSteps : 0.0,
                    t.decoderSteps);
        std::printf("real-time factor: %.3f (%.1f ms for %.1f s)\n", t.totalMs / 1000.0 / audioSeconds, t.totalMs,
                    audioSeconds);
        std::printf("peak RSS: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "whisper_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
