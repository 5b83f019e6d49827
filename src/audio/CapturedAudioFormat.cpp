#include "audio/CapturedAudioFormat.h"

#include <algorithm>
#include <limits>

namespace mb::CapturedAudioFormat {

std::vector<float> floatSamples(const QByteArray& pcm16) { return floatSamples(pcm16.constData(), pcm16.size()); }

std::vector<float> floatSamples(const char* bytes, qsizetype count) {
    const qsizetype n = count / 2;
    std::vector<float> out(size_t(std::max<qsizetype>(n, 0)));
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    for (qsizetype i = 0; i < n; ++i) {
        const auto v = int16_t(uint16_t(b[2 * i]) | uint16_t(b[2 * i + 1]) << 8);
        out[size_t(i)] = float(v) * (1.0f / 32768.0f);
    }
    return out;
}

namespace {
void put32(char* p, uint64_t v) {
    const auto x = uint32_t(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
    p[0] = char(x & 0xff);
    p[1] = char((x >> 8) & 0xff);
    p[2] = char((x >> 16) & 0xff);
    p[3] = char((x >> 24) & 0xff);
}
void put16(char* p, uint16_t v) {
    p[0] = char(v & 0xff);
    p[1] = char((v >> 8) & 0xff);
}
}  // namespace

QByteArray writeWAVHeader(const QByteArray& pcm, uint32_t rate, uint16_t channelCount) {
    QByteArray out(44, '\0');
    char* h = out.data();
    const auto dataSize = uint64_t(pcm.size());
    std::copy_n("RIFF", 4, h);
    put32(h + 4, 36 + dataSize);
    std::copy_n("WAVE", 4, h + 8);
    std::copy_n("fmt ", 4, h + 12);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, channelCount);
    put32(h + 24, rate);
    put32(h + 28, uint64_t(rate) * channelCount * 2);
    put16(h + 32, uint16_t(channelCount * 2));
    put16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    put32(h + 40, dataSize);
    out.append(pcm);
    return out;
}

}  // namespace mb::CapturedAudioFormat
