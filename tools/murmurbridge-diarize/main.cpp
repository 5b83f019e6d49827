// Prints who spoke when in a WAV file: one line per speaker segment, "start end speaker" with
// the times in seconds and speakers numbered by first appearance (S1, S2, ...).
//
// usage: murmurbridge-diarize [--threads N] [--min-seconds S] DIAR_MODEL WAV

#include "runtimes/diarization/SpeakerDiarizer.h"
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/whisper/WavFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    int threads = 0;
    double minSeconds = 0.0;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--min-seconds" && i + 1 < argc) {
            minSeconds = std::atof(argv[++i]);
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: murmurbridge-diarize [--threads N] [--min-seconds S] DIAR_MODEL WAV\n");
        return 2;
    }
    // The runtime's notes (the CPU plan) would mix with the segments' and a failure's one line.
    mb::ggml::setRuntimeLog([](std::string_view) {});
    try {
        auto diarizer = mb::SpeakerDiarizer::load(paths[0], threads);
        const std::vector<float> samples = mb::readWav16kMono(paths[1]);
        size_t at = 0;
        const auto reader = [&](float* into, int64_t capacity) -> int64_t {
            const size_t n = std::min(samples.size() - at, size_t(capacity));
            std::copy(samples.begin() + long(at), samples.begin() + long(at + n), into);
            at += n;
            return int64_t(n);
        };
        const mb::DiarizationResult r = diarizer->diarize(reader, int64_t(samples.size()), {}, {}, 0.5f, minSeconds);
        for (const mb::DiarizationSegment& s : r.segments) std::printf("%.2f %.2f S%d\n", s.start, s.end, s.speaker + 1);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmurbridge-diarize: %s\n", e.what());
        return 1;
    }
}
