#include "runtimes/whisper/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Beyond this a channel count is a damaged header, not a recording.
constexpr uint16_t kMaxChannels = 64;
constexpr uint32_t kRate = 16000;
// The sub-format identifiers of the extensible format share these bytes after the tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// "-b 16": sox keeps the input's sample size otherwise, which may be one not read here.
constexpr const char* kConvertHint =
    "; convert it with `ffmpeg -i IN -ar 16000 -ac 1 OUT.wav` or `sox IN -r 16000 -c 1 -b 16 OUT.wav`";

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

// A four-byte id from the file, in quotes, with anything but printable ASCII as \xNN
// so that a damaged file cannot put control characters into a message.
std::string quotedId(const uint8_t* p) {
    std::string s = "\"";
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7f) {
            s += char(p[i]);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
            s += hex;
        }
    }
    return s + "\"";
}

std::vector<uint8_t> readFile(const std::string& path) {
    auto fail = [&](const std::string& problem) { throw std::runtime_error(path + ": " + problem); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open the WAV file (") + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail("is a folder, not a file");
    }
    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(size_t(st.st_size));
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(std::string("cannot read the WAV file (") + std::strerror(err) + ")");
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

struct Span {
    size_t offset = 0, size = 0;
};

std::string sampleKind(uint16_t format, uint16_t bits) {
    if (format == kFormatPcm) return std::to_string(bits) + "-bit PCM samples";
    if (format == kFormatFloat) return std::to_string(bits) + "-bit float samples";
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%04x", format);
    return std::string("samples of format tag ") + tag;
}

}  // namespace

std::vector<float> readWav16kMono(const std::string& path) {
    std::vector<std::string> warnings;
    return readWav16kMono(path, warnings);
}

std::vector<float> readWav16kMono(const std::string& path, std::vector<std::string>& warnings) {
    const std::vector<uint8_t> bytes = readFile(path);
    auto fail = [&](const std::string& problem) { throw std::runtime_error(path + ": " + problem); };
    if (bytes.empty()) fail("is empty, not a WAV file");
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        fail(bytes.size() < 4 ? "is not a WAV file (it is " + std::to_string(bytes.size()) + " bytes long)"
                              : "is not a WAV file (it starts with " + quotedId(bytes.data()) + ", not \"RIFF\")");
    }
    if (std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        fail("is a RIFF file of type " + quotedId(bytes.data() + 8) + ", not a WAV file");
    }

    // The chunks are found wherever they are: the format may follow the audio.
    std::optional<Span> fmt, data;
    bool dataCutOff = false;
    size_t declaredData = 0;
    for (size_t off = 12; off + 8 <= bytes.size();) {
        const uint8_t* chunk = bytes.data() + off;
        const size_t size = u32(chunk + 4);
        const size_t body = off + 8;
        const size_t avail = bytes.size() - body;
        const bool isFmt = std::memcmp(chunk, "fmt ", 4) == 0;
        const bool isData = std::memcmp(chunk, "data", 4) == 0;
        if ((isFmt && fmt) || (isData && data)) fail(std::string("has two ") + (isFmt ? "format" : "data") + " chunks");
        if (size > avail) {
            const std::string problem = "the " + quotedId(chunk) + " chunk at byte " + std::to_string(off) +
                                        " declares " + std::to_string(size) + " bytes but only " +
                                        std::to_string(avail) + " follow";
            if (isData) {
                // A recording cut off (or written by a streaming writer that never
                // went back to fill in the size) keeps what is there.
                data = Span{body, avail};
                dataCutOff = true;
                declaredData = size;
                break;
            }
            if (fmt && data) {
                warnings.push_back(path + ": " + problem + "; it is skipped");
                break;
            }
            fail(problem);
        }
        if (isFmt) fmt = Span{body, size};
        if (isData) data = Span{body, size};
        off = body + size + (size & 1);  // odd chunks are padded to an even length
    }
    if (!fmt) fail("has no format chunk");
    if (!data) fail("has no data chunk");

    const uint8_t* f = bytes.data() + fmt->offset;
    if (fmt->size < 16) fail("the format chunk is damaged (" + std::to_string(fmt->size) + " bytes, at least 16 needed)");
    uint16_t format = u16(f);
    const uint16_t channels = u16(f + 2);
    const uint32_t rate = u32(f + 4);
    const uint16_t blockAlign = u16(f + 12);
    const uint16_t bits = u16(f + 14);
    if (format == kFormatExtensible) {
        if (fmt->size < 40) {
            fail("the extensible format chunk is damaged (" + std::to_string(fmt->size) + " bytes, 40 needed)");
        }
        if (std::memcmp(f + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) {
            fail("has an extensible format of unknown sub-format");
        }
        format = u16(f + 24);
    }
    if (channels == 0) fail("has 0 channels");
    if (channels > kMaxChannels) {
        fail("has " + std::to_string(channels) + " channels; at most " + std::to_string(kMaxChannels) + " are read");
    }
    if (rate != kRate) fail("the sample rate is " + std::to_string(rate) + " Hz; 16000 Hz is needed" + kConvertHint);
    const bool pcm16 = format == kFormatPcm && bits == 16;
    const bool float32 = format == kFormatFloat && bits == 32;
    if (!pcm16 && !float32) {
        fail("holds " + sampleKind(format, bits) + "; only 16-bit PCM and 32-bit float are read" + kConvertHint);
    }
    const size_t sampleBytes = bits / 8;
    const size_t frameBytes = channels * sampleBytes;
    if (blockAlign != frameBytes) {
        fail("the block size is " + std::to_string(blockAlign) + " bytes, but " + std::to_string(channels) +
             " channels of " + std::to_string(bits) + "-bit samples take " + std::to_string(frameBytes));
    }

    const size_t frames = data->size / frameBytes;
    if (dataCutOff) {
        warnings.push_back(path + ": the data chunk declares " + std::to_string(declaredData) +
                           " bytes but the file ends after " + std::to_string(data->size) + "; the " +
                           std::to_string(frames) + " whole frames there are read");
    } else if (data->size % frameBytes) {
        warnings.push_back(path + ": the data chunk ends inside a frame; its last " +
                           std::to_string(data->size % frameBytes) + " bytes are skipped");
    }
    const uint8_t* samples = bytes.data() + data->offset;
    std::vector<float> out(frames);
    for (size_t fr = 0; fr < frames; ++fr) {
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* p = samples + fr * frameBytes + c * sampleBytes;
            if (pcm16) {
                int16_t v;
                std::memcpy(&v, p, 2);
                sum += float(v) / 32768.0f;
            } else {
                float v;
                std::memcpy(&v, p, 4);
                // Refused rather than zeroed: no recorder writes these, so the file is
                // damaged, and one of them would turn the whole spectrogram into NaN.
                if (!std::isfinite(v)) {
                    fail("the sample at frame " + std::to_string(fr) + " channel " + std::to_string(c) +
                         (std::isnan(v) ? " is not a number" : " is infinite"));
                }
                // Full scale is the limit, as for the integer samples: a larger value is
                // clipped, so that the channels cannot sum to infinity.
                sum += std::clamp(v, -1.0f, 1.0f);
            }
        }
        out[fr] = sum / float(channels);
    }
    return out;
}

}  // namespace mb
