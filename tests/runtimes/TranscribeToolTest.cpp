/*
 * Runs the transcription tool as a separate process on small generated models and WAV files, and
 * judges it by its exit code, standard output and standard error. Each test writes its own inputs
 * under its own file names, starts the tool and then inspects what came back. The success and
 * failure tests share one helper that captures both streams, while the write-failure test starts
 * the process itself because its output must go to a device. Where the tool has not been built,
 * the tests skip instead of failing.
 */
#include "WhisperTestModels.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdint>
#include <cstring>

namespace mb {
namespace {

const QString kTool = mb::test::buildPath(u"/bin/murmurbridge-transcribe");

struct ToolRun {
    // Stays distinct from 0 and 1, the codes the tests expect, so a crash reported as -1 cannot
    // pass for success or for an orderly failure.
    int exitCode = -1;
    QString out, err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    p.start(kTool, args);
    // Waits up to 120000 ms, two minutes; both streams are buffered by QProcess meanwhile and are
    // read afterwards.
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Writes a mono 16-bit PCM file with a 44-byte header. It returns void because ASSERT_TRUE needs
// that; a failed assertion leaves only this function, not the calling test.
void writeWav(const std::string& path, int rate, int seconds) {
    const uint32_t frames = uint32_t(rate * seconds);
    QByteArray b;
    auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    b.append("RIFF");
    // This size leaves out the first 8 bytes of the file: 36 more header bytes plus 2 per frame.
    // Two seconds at 16000 Hz give 32000 frames and a value of 64036.
    u32(36 + frames * 2);
    b.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    // Bytes per second, at 2 bytes for the single channel: 16000 Hz gives 32000.
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    b.append("data");
    u32(frames * 2);
    // A sawtooth between -1000 and 999, so the input is not silence. The subtraction wraps as
    // unsigned and the cast to int16_t restores the sign: i = 0 gives -1000, i = 54 gives 998, and
    // i = 55 starts again at -965.
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t((i * 37) % 2000 - 1000)));
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

TEST(TranscribeTool, PrintsTimedSegmentsAndTheirTokens) {
    if (!QFile::exists(kTool)) GTEST_SKIP() << "the tool is not built";
    const auto model = test::testFile("tool-model.bin");
    test::tinyWhisperWriter(3, 0.5f).write(model);
    const auto wav = test::testFile("tool.wav");
    writeWav(wav, 16000, 2);
    const ToolRun r = runTool({"--threads", "2", "--language", "en", "--no-fallback", "--tokens", "--timing",
                           QString::fromStdString(model), QString::fromStdString(wav)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // With --tokens each segment takes two lines, its timed text and then its token numbers. An
    // odd count must stop the test here, since the loop reads lines[i + 1].
    ASSERT_EQ(lines.size() % 2, 0);
    for (int i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(QRegularExpression(R"(^\[\d+\.\d\d --> \d+\.\d\d\] )").match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_TRUE(QRegularExpression(R"(^\d+( \d+)*$)").match(lines[i + 1]).hasMatch()) << lines[i + 1].toStdString();
    }
    // The timing figures belong on standard error; the loop above has already shown that standard
    // output holds nothing but segments and tokens.
    for (const char* figure : {"load:", "mel:", "encoder:", "decoder:", "total:", "peak RSS:"}) {
        EXPECT_TRUE(r.err.contains(figure)) << figure;
    }
}

TEST(TranscribeTool, FailuresAreOneLineAndExitCodeOne) {
    if (!QFile::exists(kTool)) GTEST_SKIP() << "the tool is not built";
    const auto model = test::testFile("tool-model2.bin");
    test::tinyWhisperWriter().write(model);
    const auto wav = test::testFile("tool2.wav");
    writeWav(wav, 16000, 1);
    const auto wav8k = test::testFile("tool8k.wav");
    writeWav(wav8k, 8000, 1);
    const auto damaged = test::testFile("tool-damaged.bin");
    {
        // Keeps the first half of a valid model. Both files close at the end of this block, so the
        // shortened copy is complete on disk before the tool opens it.
        QFile in(QString::fromStdString(model)), out(QString::fromStdString(damaged));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }
    const QString folder = QString::fromStdString(test::testFile("tool-folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString absent = QString::fromStdString(test::testFile("absent.wav"));
    const QString m = QString::fromStdString(model), w = QString::fromStdString(wav);
    struct Case {
        QStringList args;
        QString expected;
    };
    // The cases cover the argument count, option values, the WAV file, the model file and the
    // language in turn. Passing m twice offers a real, readable file that is not a WAV, and folder
    // and absent are tried in both positions because the messages differ.
    const std::vector<Case> cases{
        {{m}, "expected MODEL_FILE and WAV_FILE"},
        {{"--threads", "x", m, w}, "--threads needs a number"},
        {{"--threads"}, "--threads needs a value"},
        {{"--bogus", m, w}, "unknown option --bogus"},
        {{"--max-initial-timestamp", "-1", m, w}, "--max-initial-timestamp must be between"},
        {{m, absent}, absent + ": cannot open the WAV file (No such file or directory)"},
        {{m, folder}, folder + ": is a folder, not a file"},
        {{m, QString::fromStdString(wav8k)},
         "the sample rate is 8000 Hz; 16000 Hz is needed; convert it with `ffmpeg -i IN -ar 16000 -ac 1 OUT.wav` or "
         "`sox IN -r 16000 -c 1 -b 16 OUT.wav`"},
        {{m, m}, "is not a WAV file"},
        {{folder, w}, folder + ": is a folder, not a model file"},
        {{absent, w}, absent + ": cannot open the model file (No such file or directory)"},
        {{QString::fromStdString(damaged), w}, "the file ends inside"},
        {{"--language", "xx", m, w}, "the model knows no language 'xx'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 1);
        // A failed run must leave nothing on standard output that a consumer could take for a
        // transcript.
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith("murmurbridge-transcribe: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.expected)) << r.err.toStdString();
        // Usage lines aside, the problem is one line.
        EXPECT_LE(r.err.count('\n'), c.expected.startsWith("expected") || c.expected.startsWith("unknown") ? 2 : 1);
    }
}

TEST(TranscribeTool, AFailedWriteOfTheTranscriptIsAnError) {
    if (!QFile::exists(kTool)) GTEST_SKIP() << "the tool is not built";
    // On Linux this device opens normally but refuses each write with "No space left on device",
    // which lets the test produce a full disk at will.
    if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to write to";
    const auto model = test::testFile("tool-model3.bin");
    test::tinyWhisperWriter(3, 0.5f).write(model);
    const auto wav = test::testFile("tool3.wav");
    writeWav(wav, 16000, 2);
    QProcess p;
    // Must be set before start(), as the redirection is applied when the process is launched.
    p.setStandardOutputFile("/dev/full");
    p.start(kTool, {"--threads", "2", "--language", "en", "--no-fallback", "--tokens", QString::fromStdString(model),
                    QString::fromStdString(wav)});
    p.waitForFinished(120000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Checked apart from the exit code, so that a crash is not mistaken for a reported error.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(err.contains("cannot write the transcript (No space left on device)")) << err.toStdString();
}

}  // namespace
}  // namespace mb
