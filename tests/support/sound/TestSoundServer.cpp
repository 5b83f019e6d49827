#include "support/sound/TestSoundServer.h"

#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QTest>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mb::test {

namespace {
QString env(const char* name, const char* fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}

bool runTool(const QString& program, const QStringList& args, QString* output = nullptr, int timeoutMs = 15000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) return false;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (output) *output = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

namespace SoundServer {

std::optional<QString> unavailableReason() {
    if (qEnvironmentVariableIsEmpty("MB_TEST_PULSE_SINK") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return QStringLiteral("the private server is not running (the test command scripts/test starts it)");
    for (const char* tool : {"pactl", "paplay", "sox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QString::fromLatin1(tool));
    if (!pactl({QStringLiteral("info")})) return QStringLiteral("%1 does not answer").arg(qEnvironmentVariable("PULSE_SERVER"));
    return std::nullopt;
}

QString sinkName() { return env("MB_TEST_PULSE_SINK", "mb_test_sink"); }
QString microphoneName() { return env("MB_TEST_PULSE_SOURCE", "mb_test_mic"); }
QByteArray microphoneDeviceId() { return microphoneName().toUtf8(); }

bool pactl(const QStringList& args, QString* output) { return runTool(QStringLiteral("pactl"), args, output); }

bool unplugMicrophone() { return pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}); }

namespace {
// A source loaded anew may come while the sink renders one of its long blocks (up to 2 s
// until the block ends, seen about once in eight loads); a capture started meanwhile gets no
// audio and its start's health check fails. Reading the source until audio comes waits that out.
bool untilMicrophoneFlows(int timeoutMs = 5000) {
    QProcess reader;
    reader.start(QStringLiteral("parec"), {QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"),
                                           QStringLiteral("--device=%1").arg(microphoneName())});
    const bool flows = reader.waitForStarted(5000) && reader.waitForReadyRead(timeoutMs);
    reader.kill();
    reader.waitForFinished(1000);
    return flows;
}
}  // namespace

bool plugMicrophone() {
    const QStringList args = {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                              QStringLiteral("source_name=%1").arg(microphoneName()),
                              QStringLiteral("master=%1.monitor").arg(sinkName()),
                              QStringLiteral("source_properties=\"device.description='Murmurbridge Test Microphone'\"")};
    return pactl(args) && pactl({QStringLiteral("set-default-source"), microphoneName()}) && untilMicrophoneFlows();
}

bool microphoneIsDefault() { return QMediaDevices::defaultAudioInput().id() == microphoneDeviceId(); }

bool ensureMicrophone() {
    if (microphoneIsDefault()) return true;
    unplugMicrophone();
    plugMicrophone();
    return QTest::qWaitFor(microphoneIsDefault, 5000);
}

std::unique_ptr<QProcess> play(const QString& path) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("paplay"), {QStringLiteral("--device=%1").arg(sinkName()), path});
    p->waitForStarted(5000);
    return p;
}

bool playAndWait(const QString& path, int timeoutMs) {
    return runTool(QStringLiteral("paplay"), {QStringLiteral("--device=%1").arg(sinkName()), path}, nullptr, timeoutMs);
}

bool makeTone(const QString& path, double frequency, double seconds, int rate, int channels, double amplitude) {
    return runTool(QStringLiteral("sox"),
                   {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                    QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                    QString::number(seconds), QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"),
                    QString::number(amplitude)});
}

bool makeSpeech(const QString& path, const QString& text) {
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

Turn::Turn() {
    fd_ = ::open((QDir::tempPath() + QStringLiteral("/mb-test-sound-server.lock")).toLocal8Bit().constData(),
                 O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

Turn::~Turn() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace SoundServer

void SoundServerTest::SetUp() {
    if (auto why = SoundServer::unavailableReason()) {
        GTEST_SKIP() << "no PulseAudio test server: " << why->toStdString();
    }
    turn_ = std::make_unique<SoundServer::Turn>();
    ASSERT_TRUE(SoundServer::ensureMicrophone());
}

void SoundServerTest::TearDown() {
    if (turn_) {
        EXPECT_TRUE(SoundServer::ensureMicrophone());
    }
}

namespace Signal {

std::vector<int16_t> samples(const QByteArray& pcm16) {
    std::vector<int16_t> s(size_t(pcm16.size() / 2));
    for (size_t i = 0; i < s.size(); ++i) {
        const auto lo = uint8_t(pcm16[qsizetype(2 * i)]);
        const auto hi = uint8_t(pcm16[qsizetype(2 * i + 1)]);
        s[i] = int16_t(uint16_t(lo | hi << 8));
    }
    return s;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / double(to - from)) / 32768.0;
}

std::optional<std::pair<size_t, size_t>> loudPart(const std::vector<int16_t>& s, int rate, double threshold) {
    const size_t w = size_t(rate / 100);
    std::optional<size_t> first, last;
    for (size_t at = 0; at + w <= s.size(); at += w) {
        if (rms(s, at, at + w) < threshold) continue;
        if (!first) first = at;
        last = at + w;
    }
    if (!first) return std::nullopt;
    return std::make_pair(*first, *last);
}

namespace {
std::vector<double> crossings(const std::vector<int16_t>& s, size_t from, size_t to) {
    std::vector<double> c;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < s.size(); ++i) {
        const int a = s[i - 1], b = s[i];
        if ((a < 0) != (b < 0) && b != a) c.push_back(double(i - 1) + double(-a) / double(b - a));
    }
    return c;
}
}  // namespace

double frequency(const std::vector<int16_t>& s, size_t from, size_t to, int rate) {
    const auto c = crossings(s, from, to);
    if (c.size() < 3) return 0;
    return double(c.size() - 1) / 2.0 * double(rate) / (c.back() - c.front());
}

double worstCrossingIrregularity(const std::vector<int16_t>& s, size_t from, size_t to) {
    const auto c = crossings(s, from, to);
    if (c.size() < 3) return 0;
    std::vector<double> d;
    for (size_t i = 1; i < c.size(); ++i) d.push_back(c[i] - c[i - 1]);
    std::vector<double> sorted = d;
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double worst = 0;
    for (double x : d) worst = std::max(worst, std::abs(x - median));
    return worst;
}

}  // namespace Signal

}  // namespace mb::test
