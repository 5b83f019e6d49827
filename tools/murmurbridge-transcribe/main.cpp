// Developer tool: transcribes a WAV file with a ggml Whisper model or a GGUF Parakeet
// model (told apart by the file's first bytes) and prints the segments, optionally with
// their token ids and the time each stage took.

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/parakeet/ParakeetTranscriber.h"
#include "runtimes/whisper/WavFile.h"
#include "runtimes/whisper/WhisperRecognizer.h"
#include "runtimes/whisper/WhisperVariant.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: murmurbridge-transcribe [--threads N] [--language CODE] [--no-fallback] [--no-timestamps] "
    "[--suppress-blank] [--max-initial-timestamp S] [--tokens] [--timing] MODEL_FILE WAV_FILE";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "murmurbridge-transcribe: %s\n", message.c_str());
    std::exit(1);
}

// A transcript that could not be written (a full disk) is a failure.
void finishOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        die(std::string("cannot write the transcript (") + std::strerror(errno) + ")");
    }
}

double parseNumber(const std::string& option, const char* text, bool integer) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!text[0] || *end != '\0' || (integer && v != double(long(v)))) die(option + " needs a number, not '" + text + "'");
    return v;
}

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string trimmedStart(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

// A model file, or a variant folder holding one; said plainly when it is neither, before
// a loader reports it in its own terms.
std::string modelFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) die(path + ": cannot open the model file (" + std::strerror(errno) + ")");
    if (!S_ISDIR(st.st_mode)) return path;
    try {
        return mb::resolveWhisperModelPath(path);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        die(path + ": is a folder, not a model file (" + reason + ")");
    }
}

bool isGguf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::string_view(magic, 4) == "GGUF";
}

// Parakeet takes no language or decoding options: it finds the language itself and
// decodes greedily. One segment covers the whole file, as the engine reports it.
void transcribeParakeet(const std::string& modelPath, const std::vector<float>& samples, int threads, bool tokens,
                        bool timing) {
    const auto loadStart = std::chrono::steady_clock::now();
    mb::ParakeetTranscriber transcriber(mb::ParakeetModel::load(modelPath), threads);
    const double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count();
    mb::ParakeetPredictorState state;
    const mb::ParakeetTranscript t = transcriber.transcribe(samples.data(), int64_t(samples.size()), state);
    if (!t.text.empty()) std::printf("[%.2f --> %.2f] %s\n", 0.0, double(samples.size()) / 16000.0, t.text.c_str());
    if (tokens) {
        std::string line;
        for (const auto& token : t.tokens) line += (line.empty() ? "" : " ") + std::to_string(token.id);
        std::printf("%s\n", line.c_str());
    }
    if (timing) {
        const auto& tm = transcriber.lastTimings();
        std::fprintf(stderr, "threads: %d\n", transcriber.threadCount());
        std::fprintf(stderr, "load: %.1f ms\n", loadMs);
        std::fprintf(stderr, "features: %.1f ms\n", tm.featuresMs);
        std::fprintf(stderr, "encoder: %.1f ms (%d windows)\n", tm.encoderMs, tm.windows);
        std::fprintf(stderr, "decoder: %.1f ms (%zu tokens)\n", tm.decoderMs, t.tokens.size());
        std::fprintf(stderr, "total: %.1f ms (real-time factor %.3f)\n", tm.totalMs,
                     samples.empty() ? 0.0 : tm.totalMs / 1000.0 / (double(samples.size()) / 16000.0));
        std::fprintf(stderr, "peak RSS: %.1f MB\n", peakRssMb());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0;
    bool tokens = false, timing = false;
    mb::WhisperDecodingOptions options = mb::WhisperDecodingOptions::engineValues();
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--threads") {
            const double v = parseNumber(a, value(), true);
            if (v < 1 || v > 256) die("--threads must be between 1 and 256");
            threads = int(v);
        } else if (a == "--language") {
            options.language = value();
        } else if (a == "--no-fallback") {
            options.temperatureFallbackCount = 0;
        } else if (a == "--no-timestamps") {
            options.withoutTimestamps = true;
        } else if (a == "--suppress-blank") {
            options.suppressBlank = true;
        } else if (a == "--max-initial-timestamp") {
            const double v = parseNumber(a, value(), false);
            if (v < 0 || v > 30) die("--max-initial-timestamp must be between 0 and 30 seconds");
            options.maxInitialTimestamp = float(v);
        } else if (a == "--tokens") {
            tokens = true;
        } else if (a == "--timing") {
            timing = true;
        } else if (a == "-h" || a == "--help") {
            std::printf("%s\n", kUsage);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            die("unknown option " + a + "\n" + kUsage);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) die(std::string("expected MODEL_FILE and WAV_FILE\n") + kUsage);
    // Standard error carries one line per failure; the CPU plan is reported with the timings.
    mb::ggml::setRuntimeLog([timing](std::string_view line) {
        if (timing) std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    });

    try {
        const std::string model = modelFile(positional[0]);
        std::vector<std::string> warnings;
        const std::vector<float> samples = mb::readWav16kMono(positional[1], warnings);
        for (const auto& w : warnings) std::fprintf(stderr, "murmurbridge-transcribe: warning: %s\n", w.c_str());
        if (isGguf(model)) {
            transcribeParakeet(model, samples, threads, tokens, timing);
            finishOutput();
            return 0;
        }
        mb::WhisperRecognizer recognizer;
        if (threads > 0) recognizer.setThreadCount(threads);
        recognizer.load(model);
        if (options.language && recognizer.model()->vocabulary().special().multilingual &&
            !recognizer.model()->vocabulary().languageToken(*options.language)) {
            die("the model knows no language '" + *options.language + "'");
        }
        const auto results = recognizer.transcribe(samples, options);
        for (const auto& result : results) {
            for (const auto& s : result.segments) {
                std::printf("[%.2f --> %.2f] %s\n", s.start, s.end, trimmedStart(s.text).c_str());
                if (tokens) {
                    std::string line;
                    for (int32_t id : s.tokens) line += (line.empty() ? "" : " ") + std::to_string(id);
                    std::printf("%s\n", line.c_str());
                }
            }
        }
        if (timing) {
            const auto& t = recognizer.lastTimings();
            std::fprintf(stderr, "threads: %d\n", recognizer.threadCount());
            std::fprintf(stderr, "load: %.1f ms\n", t.loadMs);
            std::fprintf(stderr, "mel: %.1f ms\n", t.melMs);
            std::fprintf(stderr, "encoder: %.1f ms per window (%d windows)\n",
                         t.encoderWindows ? t.encoderMs / t.encoderWindows : 0.0, t.encoderWindows);
            std::fprintf(stderr, "decoder: %.2f ms per token (%d steps, %d sampled tokens)\n",
                         t.decoderSteps ? t.decoderMs / t.decoderSteps : 0.0, t.decoderSteps, t.sampledTokens);
            std::fprintf(stderr, "total: %.1f ms (real-time factor %.3f)\n", t.totalMs,
                         samples.empty() ? 0.0 : t.totalMs / 1000.0 / (double(samples.size()) / 16000.0));
            std::fprintf(stderr, "peak RSS: %.1f MB\n", peakRssMb());
        }
    } catch (const std::exception& e) {
        die(e.what());
    } catch (...) {
        die("an unknown error stopped the transcription");
    }
    finishOutput();
    return 0;
}
