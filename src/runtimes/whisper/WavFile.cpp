#include "runtimes/whisper/WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mb {

namespace {

uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

std::vector<float> readWav16kMono(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open the WAV file");
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fail = [&](const std::string& problem) { throw std::runtime_error(path + ": " + problem); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        fail("not a RIFF WAVE file");
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    size_t off = 12;
    while (off + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + off;
        const size_t size = u32(chunk + 4);
        const size_t body = off + 8;
        const size_t avail = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) fail("the format chunk is damaged");
            format = u16(chunk + 8);
            channels = u16(chunk + 10);
            rate = u32(chunk + 12);
            bits = u16(chunk + 22);
            if (format == 0xFFFE && size >= 40) format = u16(chunk + 8 + 24);  // extensible: the sub-format
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = bytes.data() + body;
            dataBytes = std::min(size, avail);  // a truncated recording keeps what is there
            break;
        }
        off = body + size + (size & 1);
    }
    if (!channels) fail("the WAV file has no format chunk");
    if (!data) fail("the WAV file has no data chunk");
    if (rate != 16000) fail("the sample rate is " + std::to_string(rate) + " Hz; 16000 Hz is needed");
    const bool pcm16 = format == 1 && bits == 16;
    const bool float32 = format == 3 && bits == 32;
    if (!pcm16 && !float32) fail("only 16-bit PCM and 32-bit float WAV files are read");
    const size_t frameBytes = size_t(channels) * (bits / 8);
    const size_t frames = dataBytes / frameBytes;
    std::vector<float> out(frames);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* p = data + f * frameBytes + c * (bits / 8);
            if (pcm16) {
                int16_t v;
                std::memcpy(&v, p, 2);
                sum += float(v) / 32768.0f;
            } else {
                float v;
                std::memcpy(&v, p, 4);
                sum += v;
            }
        }
        out[f] = sum / float(channels);
    }
    return out;
}

}  // namespace mb
