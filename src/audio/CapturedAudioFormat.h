#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace mb {

// The one format of captured audio everywhere in the program: signed 16-bit little-endian
// samples, one channel, 16,000 per second, no header.
namespace CapturedAudioFormat {
constexpr uint32_t sampleRate = 16000;
constexpr uint16_t channels = 1;
constexpr int bytesPerSample = 2;
constexpr int bytesPerSecond = 32000;

// Each sample as a float: its value × 2⁻¹⁵. A trailing odd byte is ignored.
std::vector<float> floatSamples(const QByteArray& pcm16);
std::vector<float> floatSamples(const char* bytes, qsizetype count);

// The 44-byte RIFF/WAVE header for 16-bit PCM followed by the PCM bytes unchanged.
// Size fields saturate at 2³² − 1 rather than wrap for data beyond what WAV can describe.
QByteArray writeWAVHeader(const QByteArray& pcm, uint32_t sampleRate, uint16_t channels);
}  // namespace CapturedAudioFormat

}  // namespace mb
