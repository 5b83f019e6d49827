// A WAV file: what is read is finite and in [-1, 1], and a file read in part says so.
#include "FuzzSupport.h"

#include "runtimes/whisper/WavFile.h"

#include <cmath>
#include <stdexcept>

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratchFile(data, size, "audio.wav");
    try {
        std::vector<std::string> warnings;
        const std::vector<float> samples = readWav16kMono(path, warnings);
        for (float s : samples) fuzz::check(std::isfinite(s) && s >= -1.0f && s <= 1.0f, "a sample of " + std::to_string(s));
        for (const std::string& w : warnings) fuzz::check(w.find('\n') == std::string::npos, "a warning of two lines: " + w);
    } catch (const std::runtime_error& e) {
        fuzz::check(std::string_view(e.what()).find('\n') == std::string_view::npos, std::string("an error of two lines: ") + e.what());
    }
    return 0;
}
