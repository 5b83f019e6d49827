/*
 * Builds WAV files byte by byte and checks what readWav16kMono makes of them: the samples and
 * warnings for accepted layouts, and the exact reason for refused ones. Small builders nest to
 * form a file, with a format body or sample bytes going into a chunk and chunks going into a RIFF
 * wrapper. Their optional arguments let a case falsify one field while the rest stays consistent.
 * The result is written to disk, since the reader takes a path, and is then read back.
 */
#include "runtimes/whisper/WavFile.h"

#include "WhisperTestModels.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace mb {
namespace {

// Returns the bytes of v in memory order, which is the little-endian order of WAV fields on a
// little-endian machine.
template <typename T>
std::string le(T v) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    return s;
}

// A chunk as it sits in the file: id, declared size, body, the pad byte of an odd body.
std::string chunk(const std::string& id, const std::string& body, int64_t declared = -1) {
    // A negative declared size means the true one; any other value is written as given, so a chunk
    // can claim 1000 bytes and hold 4.
    std::string c = id + le(uint32_t(declared < 0 ? body.size() : uint64_t(declared))) + body;
    // The pad byte is not counted in the size: "abc" declares 3 bytes but the whole chunk takes 8
    // + 3 + 1 = 12.
    if (body.size() & 1) c += '\0';
    return c;
}

// The size covers "WAVE" and the chunks as they really are, even when a chunk inside declares a
// false size.
std::string riff(const std::string& chunks) { return "RIFF" + le(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

// Builds the 16-byte format body. The block size follows from channels and bits unless given: 2
// channels of 16 bits make 4 bytes, and at 16000 Hz a byte rate of 64000. An explicit blockAlign
// serves the cases where it must disagree or cannot be derived, as with 0 bits.
std::string fmtBody(uint16_t format, uint16_t channels, uint16_t bits, uint32_t rate = 16000, int blockAlign = -1) {
    const uint16_t align = blockAlign < 0 ? uint16_t(channels * bits / 8) : uint16_t(blockAlign);
    return le(format) + le(channels) + le(rate) + le(uint32_t(rate * align)) + le(align) + le(bits);
}

// The base of the sub-format identifiers; the first two bytes are the format tag.
const std::string kGuidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);

// Builds the 40-byte extensible form: 16 basic bytes, then a size field of 22 that counts the
// valid bits (2), channel mask (4), sub-format tag (2) and identifier tail (14). The mask is 4,
// front centre, for mono and otherwise 3, front left and right.
std::string extensibleBody(uint16_t subFormat, uint16_t channels, uint16_t bits, const std::string& guidTail = kGuidTail) {
    return fmtBody(0xFFFE, channels, bits) + le(uint16_t(22)) + le(bits) + le(uint32_t(channels == 1 ? 4 : 3)) +
           le(subFormat) + guidTail;
}

std::string pcm16(const std::vector<int16_t>& v) {
    std::string s;
    for (int16_t x : v) s += le(x);
    return s;
}

std::string float32(const std::vector<float>& v) {
    std::string s;
    for (float x : v) s += le(x);
    return s;
}

const std::string kMonoFmt = chunk("fmt ", fmtBody(1, 1, 16));

// Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. The file
// closes on return, so its bytes are on disk before the caller reads it.
std::string writeCase(const std::string& name, const std::string& bytes) {
    const auto path = test::testFile("wav-" + name + ".wav");
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
    return path;
}

// Turns a successful read into text as well, so a file that should have been refused fails the
// comparison with a message giving its sample count. Exceptions other than std::runtime_error pass
// through.
std::string errorOf(const std::string& path) {
    try {
        const auto samples = readWav16kMono(path);
        return "read " + std::to_string(samples.size()) + " samples";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(WavFile, ReadsEveryLayoutItAccepts) {
    struct Case {
        std::string name, bytes;
        std::vector<float> samples;
        std::string warning;  // empty: none expected
    };
    // Integer samples are divided by 32768, so 16384 becomes 0.5, and channels are averaged: 8192
    // and 24576 give (0.25 + 0.75) / 2 = 0.5. Clipping comes before averaging, so -256 and 0.5
    // give (-1 + 0.5) / 2 = -0.25. In "partial-frame" 6 bytes hold one whole 4-byte frame, and the
    // last 2 are dropped. "LIST" starts at byte 46: 12 for the RIFF header, 24 for the format
    // chunk and 10 for the data chunk.
    const std::vector<Case> cases{
        {"mono", riff(kMonoFmt + chunk("data", pcm16({16384, -32768}))), {0.5f, -1.0f}, ""},
        {"format-after-data", riff(chunk("data", pcm16({16384})) + kMonoFmt), {0.5f}, ""},
        {"odd-chunk-padded", riff(chunk("junk", "abc") + kMonoFmt + chunk("data", pcm16({-16384}))), {-0.5f}, ""},
        {"stereo-averaged", riff(chunk("fmt ", fmtBody(1, 2, 16)) + chunk("data", pcm16({8192, 24576}))), {0.5f}, ""},
        {"float", riff(chunk("fmt ", fmtBody(3, 1, 32)) + chunk("data", float32({0.25f, -0.75f}))), {0.25f, -0.75f}, ""},
        // Float samples past full scale are clipped there: two channels of 3e38 would sum to infinity.
        {"float-over-full-scale", riff(chunk("fmt ", fmtBody(3, 2, 32)) + chunk("data", float32({2.0f, 1.0f, -256.0f, 0.5f, 3e38f, 3e38f}))),
         {1.0f, -0.25f, 1.0f}, ""},
        {"extensible-pcm", riff(chunk("fmt ", extensibleBody(1, 1, 16)) + chunk("data", pcm16({16384}))), {0.5f}, ""},
        {"extensible-float", riff(chunk("fmt ", extensibleBody(3, 2, 32)) + chunk("data", float32({0.5f, 0.0f}))),
         {0.25f}, ""},
        {"data-cut-off", riff(kMonoFmt + chunk("data", pcm16({16384, 16384}), 1000)), {0.5f, 0.5f},
         "the data chunk declares 1000 bytes but the file ends after 4"},
        {"partial-frame", riff(chunk("fmt ", fmtBody(1, 2, 16)) + chunk("data", pcm16({0, 0, 1}))), {0.0f},
         "the data chunk ends inside a frame"},
        {"damaged-trailing-chunk", riff(kMonoFmt + chunk("data", pcm16({0})) + chunk("LIST", "ab", 900)), {0.0f},
         "the \"LIST\" chunk at byte 46 declares 900 bytes but only 2 follow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        std::vector<float> samples;
        try {
            samples = readWav16kMono(writeCase(c.name, c.bytes), warnings);
        } catch (const std::exception& e) {
            // Records the failure and goes on, so one refused layout does not hide the results of
            // the others.
            ADD_FAILURE() << e.what();
            continue;
        }
        // Exact comparison works because the expected values are all sums of powers of two that a
        // float holds without rounding.
        EXPECT_EQ(samples, c.samples);
        if (c.warning.empty()) {
            // The streamed message is evaluated only when the check fails, and then there is a
            // first warning to show.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            // Must stop the test on a mismatch, as the next line reads warnings[0].
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

TEST(WavFile, RefusesDamagedOrUnreadableFilesWithTheirOwnReason) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string floatFmt = chunk("fmt ", fmtBody(3, 1, 32));
    // Four zero bytes, for cases whose fault lies elsewhere.
    const std::string data = chunk("data", pcm16({0, 0}));
    struct Case {
        std::string name, bytes, expected;
    };
    // A cut-off format chunk is refused, and so is a damaged chunk ahead of the format and data,
    // whereas the test above accepts a cut-off data chunk or a damaged chunk after it with a
    // warning. Byte 12 in the messages is the first chunk, just past the RIFF header. Frames and
    // channels count from 0, so a NaN in the second sample is in frame 1.
    const std::vector<Case> cases{
        {"empty", "", "is empty, not a WAV file"},
        {"mp3", "ID3\x03" + std::string(40, '\0'), "is not a WAV file (it starts with \"ID3\\x03\", not \"RIFF\")"},
        {"avi", "RIFF" + le(uint32_t(4)) + "AVI ", "is a RIFF file of type \"AVI \", not a WAV file"},
        {"no-format", riff(data), "has no format chunk"},
        {"no-data", riff(kMonoFmt), "has no data chunk"},
        {"two-formats", riff(kMonoFmt + kMonoFmt + data), "has two format chunks"},
        {"two-data", riff(kMonoFmt + data + data), "has two data chunks"},
        {"zero-channels", riff(chunk("fmt ", fmtBody(1, 0, 16)) + data), "has 0 channels"},
        {"absurd-channels", riff(chunk("fmt ", fmtBody(1, 65535, 16)) + data), "has 65535 channels; at most 64"},
        {"short-format", riff(chunk("fmt ", fmtBody(1, 1, 16).substr(0, 14)) + data),
         "the format chunk is damaged (14 bytes, at least 16 needed)"},
        {"format-cut-off", riff(chunk("fmt ", fmtBody(1, 1, 16), 400)),
         "the \"fmt \" chunk at byte 12 declares 400 bytes but only 16 follow"},
        {"control-chars-in-id", riff(chunk("\x01\nA\x7f", "xy", 77) + kMonoFmt + data),
         "the \"\\x01\\x0aA\\x7f\" chunk at byte 12 declares 77 bytes"},
        {"rate", riff(chunk("fmt ", fmtBody(1, 1, 16, 44100)) + data),
         "the sample rate is 44100 Hz; 16000 Hz is needed; convert it with `ffmpeg -i IN -ar 16000 -ac 1 OUT.wav`"},
        {"pcm24", riff(chunk("fmt ", fmtBody(1, 1, 24)) + chunk("data", std::string(6, '\0'))),
         "holds 24-bit PCM samples; only 16-bit PCM and 32-bit float are read"},
        {"pcm8", riff(chunk("fmt ", fmtBody(1, 1, 8)) + data), "holds 8-bit PCM samples"},
        {"float64", riff(chunk("fmt ", fmtBody(3, 1, 64)) + chunk("data", std::string(8, '\0'))),
         "holds 64-bit float samples"},
        {"mp3-tag", riff(chunk("fmt ", fmtBody(0x55, 1, 0, 16000, 1)) + data), "holds samples of format tag 0x0055"},
        {"block-size", riff(chunk("fmt ", fmtBody(1, 2, 16, 16000, 2)) + data),
         "the block size is 2 bytes, but 2 channels of 16-bit samples take 4"},
        {"extensible-short", riff(chunk("fmt ", extensibleBody(1, 1, 16).substr(0, 24)) + data),
         "the extensible format chunk is damaged (24 bytes, 40 needed)"},
        {"extensible-unknown",
         riff(chunk("fmt ", extensibleBody(1, 1, 16, std::string(14, '\x5a'))) + data),
         "has an extensible format of unknown sub-format"},
        {"nan", riff(floatFmt + chunk("data", float32({0.0f, nan}))), "frame 1 channel 0 is not a number"},
        {"infinite", riff(floatFmt + chunk("data", float32({-inf}))), "frame 0 channel 0 is infinite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = writeCase(c.name, c.bytes);
        const std::string error = errorOf(path);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // Control bytes from a damaged file must appear escaped, which also keeps the message on
        // one line. The unsigned type makes bytes above 0x7f compare as large values, not negative
        // ones, so UTF-8 in a path passes.
        for (unsigned char ch : error) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << error;
    }
}

// The folder's name ends in .wav too, so the name alone cannot tell it from a file. Both messages
// are compared whole, not searched for a fragment.
TEST(WavFile, NamesTheReasonAFileCannotBeRead) {
    const auto folder = test::testFile("wav-folder.wav");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const auto absent = test::testFile("wav-absent.wav");
    EXPECT_EQ(errorOf(folder), folder + ": is a folder, not a file");
    EXPECT_EQ(errorOf(absent), absent + ": cannot open the WAV file (No such file or directory)");
}

}  // namespace
}  // namespace mb
