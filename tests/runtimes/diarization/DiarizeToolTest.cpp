#include "DiarizationTestSupport.h"
#include "support/TestSupport.h"

#include "runtimes/diarization/SpeakerDiarizer.h"
#include "runtimes/whisper/WavFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <cmath>
#include <cstring>

namespace mb {
namespace {

const QString kTool = mb::test::buildPath(u"/bin/murmurbridge-diarize");

// 16-bit mono PCM at 16 kHz.
void writeWav(const std::string& path, const std::vector<float>& samples) {
    QByteArray data;
    for (float s : samples) {
        const auto v = int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        data.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray wav = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) +
                     u32(32000) + u16(2) + u16(16) + "data" + u32(uint32_t(data.size())) + data;
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wav);
}

struct ToolRun {
    int code;
    QString out, err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    p.start(kTool, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(DiarizeTool, PrintsTheSegmentsOfAWavFile) {
    const std::string model = test::tinyDiarizationModel();
    const std::string wav = test::diarizationTestFile("talk.wav");
    writeWav(wav, test::conversation(20 * 16000));

    const ToolRun run = runTool({QStringLiteral("--threads"), QStringLiteral("2"), QString::fromStdString(model),
                             QString::fromStdString(wav)});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // The same segments as the runtime gives for the samples the WAV reader hands out.
    const std::vector<float> samples = readWav16kMono(wav);
    auto diarizer = SpeakerDiarizer::load(model, 2);
    size_t at = 0;
    const DiarizationResult r = diarizer->diarize([&](float* into, int64_t capacity) {
        const size_t n = std::min(samples.size() - at, size_t(capacity));
        std::copy(samples.begin() + long(at), samples.begin() + long(at + n), into);
        at += n;
        return int64_t(n);
    });
    QString expected;
    for (const DiarizationSegment& s : r.segments)
        expected += QString::asprintf("%.2f %.2f S%d\n", s.start, s.end, s.speaker + 1);
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(run.out, expected);
}

TEST(DiarizeTool, RefusesWhatItCannotRead) {
    const std::string wav = test::diarizationTestFile("short.wav");
    writeWav(wav, test::conversation(1600));
    const QString notModel = QString::fromStdString(wav);
    const ToolRun wrongModel = runTool({notModel, notModel});
    EXPECT_EQ(wrongModel.code, 1);
    EXPECT_TRUE(wrongModel.err.contains(notModel)) << wrongModel.err.toStdString();
    EXPECT_EQ(wrongModel.err.count(QLatin1Char('\n')), 1) << wrongModel.err.toStdString();
    EXPECT_EQ(runTool({QString::fromStdString(test::tinyDiarizationModel())}).code, 2);
}

}  // namespace
}  // namespace mb
