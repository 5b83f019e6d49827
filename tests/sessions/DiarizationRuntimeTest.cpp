/*
 * Sends synthesized speech of two voices through the CPU runtime and checks the form of the turns
 * that come out. The speech helper turns text into 16 kHz samples, a tiny model is written to a
 * temporary folder and loaded from there, and the service reads the samples into frame
 * probabilities and then into turns. As the weights are random, the checks concern lengths, ids,
 * ranges and order, not who spoke.
 */
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationModelWriter.h"
#include "sessions/DiarizationService.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace mb {
namespace {

// espeak-ng's speech as 16 kHz mono floats (it writes 16-bit PCM at its own rate), or
// nothing when it is not there.
std::vector<float> speech(const QString& voice, const QString& text, const QString& folder) {
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (espeak.isEmpty()) return {};
    // Named after the voice, so two calls with the same folder do not overwrite each other's file.
    const QString wav = folder + QLatin1Char('/') + voice + QStringLiteral(".wav");
    QProcess p;
    p.start(espeak, {QStringLiteral("-v"), voice, QStringLiteral("-w"), wav, text});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    const QByteArray bytes = test::readFile(wav);
    const qsizetype fmt = bytes.indexOf("fmt "), data = bytes.indexOf("data");
    // A chunk starts with a four-byte tag and a four-byte size, so the samples begin at data + 8.
    if (fmt < 0 || data < 0 || bytes.size() < data + 8) return {};
    quint32 rate = 0;
    // The sample rate sits 12 bytes after the start of the tag: tag 4, size 4, format 2, channels
    // 2.
    std::memcpy(&rate, bytes.constData() + fmt + 12, 4);
    const auto* pcm = reinterpret_cast<const qint16*>(bytes.constData() + data + 8);
    const qsizetype n = (bytes.size() - data - 8) / 2;
    std::vector<float> out;
    // A rate of zero would give a step of zero and a loop without end, and interpolation needs two
    // neighbouring samples.
    if (rate == 0 || n < 2) return out;
    // Linear interpolation is enough: the tiny model's labels mean nothing anyway.
    const double step = double(rate) / 16000.0;
    // Stopping below n - 1 keeps pcm[i + 1] in range. At 22050 Hz the step is 1.378125, so the
    // third output sample is at 2.75625: i = 2 and f = 0.75625.
    for (double at = 0; at < double(n - 1); at += step) {
        const qsizetype i = qsizetype(at);
        const double f = at - double(i);
        out.push_back(float(((1 - f) * pcm[i] + f * pcm[i + 1]) / 32768.0));
    }
    return out;
}

TEST(DiarizationRuntimeTest, TwoVoicesThroughTheRuntimeGiveWellFormedTurns) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<float> samples = speech(QStringLiteral("en"), QStringLiteral("Good morning, shall we begin the review now?"),
                                        folder.path());
    const std::vector<float> second = speech(QStringLiteral("en+f3"),
                                             QStringLiteral("Yes, the figures for the last quarter are ready."), folder.path());
    if (samples.empty() || second.empty()) GTEST_SKIP() << "espeak-ng is not available";
    // Half a second of silence between the voices.
    samples.insert(samples.end(), 8000, 0.0f);
    samples.insert(samples.end(), second.begin(), second.end());

    // The runtime's small random model: real code paths, meaningless labels.
    DiarizationModelWriter(DiarizationModelWriter::tinyHparams(), 7)
        .write((folder.path() + QLatin1Char('/') + CpuDiarizationToolkit::fileName()).toStdString());
    const std::shared_ptr<DiarizationStreaming> stream = DiarizationToolkit::live()->load(folder.path());
    stream->reset();
    const int64_t count = int64_t(samples.size());
    // Read in pieces of three seconds, so speech longer than that crosses a piece boundary.
    const DiarizationService::Frames frames = DiarizationService::readSamples(
        count, 16000 * 3, [&](int64_t s, int64_t e) { return std::vector<float>(samples.begin() + s, samples.begin() + e); },
        *stream);
    const double seconds = double(count) / 16000.0;
    // A frame lasts 0.01 s; the tolerance allows about ten frames of difference at the end.
    EXPECT_NEAR(double(frames.frameCount) * 0.01, seconds, 0.1);
    EXPECT_EQ(frames.probabilities.size(), size_t(frames.frameCount * stream->speakerCount()));

    const QList<DiarizedTurn> turns =
        DiarizationService::diarize(frames.probabilities, frames.frameCount, stream->speakerCount(), count);
    static const QRegularExpression id(QStringLiteral("^S[1-9][0-9]*$"));
    for (qsizetype i = 0; i < turns.size(); ++i) {
        EXPECT_TRUE(id.match(turns[i].speakerId).hasMatch()) << turns[i].speakerId.toStdString();
        EXPECT_GE(turns[i].start, 0.0f);
        // The small allowance covers float rounding in end - start.
        EXPECT_GE(turns[i].end - turns[i].start, 0.2f - 1e-4f);
        EXPECT_LE(turns[i].end, seconds + 0.1);
        // Only the starts are compared, so turns of different speakers may overlap.
        if (i > 0) EXPECT_LE(turns[i - 1].start, turns[i].start);
    }
}

}  // namespace
}  // namespace mb
