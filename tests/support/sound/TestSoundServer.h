#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace mb::test {

// The private PulseAudio server that the test command starts (scripts/test-sound-server): a
// null sink to play into and a microphone over its monitor. Tests never touch the desktop's
// own sound server: without the private one they skip.
namespace SoundServer {
// Why capture tests cannot run here, or nothing when the server answers.
std::optional<QString> unavailableReason();
QString sinkName();
QString microphoneName();
// The microphone's Qt device id (the source name).
QByteArray microphoneDeviceId();

bool pactl(const QStringList& args, QString* output = nullptr);
// Removes the microphone, as an unplugged device; the default input is then none.
bool unplugMicrophone();
// Adds it again, makes it the default input and waits until its audio flows.
bool plugMicrophone();
// Whether Qt's default input is the test microphone.
bool microphoneIsDefault();
// Plugs the microphone in again unless it is the default input, and waits until Qt sees it.
bool ensureMicrophone();

// Plays a sound file into the sink; the process ends when playback has ended.
std::unique_ptr<QProcess> play(const QString& path);
bool playAndWait(const QString& path, int timeoutMs = 15000);

// A sine tone made by sox at the given rate and channel count.
bool makeTone(const QString& path, double frequency, double seconds, int rate = 48000, int channels = 2,
              double amplitude = 0.5);
// Speech made by espeak-ng.
bool makeSpeech(const QString& path, const QString& text);

// Holds a lock file for as long as it lives, so test processes that run at once take turns
// with the one sink and microphone.
class Turn {
public:
    Turn();
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    int fd_ = -1;
};
}  // namespace SoundServer

// A test that plays into the private server and captures from its microphone: skips without the
// server, takes its turn with the sound server, and starts and ends with the microphone plugged in.
class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    bool hasTurn() const { return bool(turn_); }
    QTemporaryDir dir;

private:
    std::unique_ptr<SoundServer::Turn> turn_;
};

// Measurements on captured audio (16-bit samples).
namespace Signal {
std::vector<int16_t> samples(const QByteArray& pcm16);
double rms(const std::vector<int16_t>& s, size_t from, size_t to);
// The first and one past the last sample of the part louder than the threshold (in full scale),
// judged over 10 ms windows; nothing when no window is that loud.
std::optional<std::pair<size_t, size_t>> loudPart(const std::vector<int16_t>& s, int rate, double threshold);
// Frequency from the positive-going zero crossings.
double frequency(const std::vector<int16_t>& s, size_t from, size_t to, int rate);
// The largest deviation of a half period from the median one, in samples: a lost or repeated
// piece of a steady tone shows as one crossing interval out of line.
double worstCrossingIrregularity(const std::vector<int16_t>& s, size_t from, size_t to);
}  // namespace Signal

}  // namespace mb::test

// Skips the current test when the private sound server is not there.
#define MB_REQUIRE_SOUND_SERVER()                                                                   \
    do {                                                                                            \
        if (auto why = ::mb::test::SoundServer::unavailableReason())                                \
            GTEST_SKIP() << "no PulseAudio test server: " << why->toStdString();                    \
    } while (0)
