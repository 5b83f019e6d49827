#include "audio/CapturedAudioFormat.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace mb;

TEST(CapturedAudioFormat, FloatSamplesScaleBy2ToTheMinus15AndIgnoreAnOddByte) {
    struct Case {
        QByteArray bytes;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {QByteArray(), {}},
        {QByteArray("\x01", 1), {}},
        {QByteArray("\x00\x80", 2), {-1.0f}},
        {QByteArray("\xff\x7f", 2), {32767.0f / 32768.0f}},
        {QByteArray("\x00\x40\x07", 3), {0.5f}},
        {QByteArray("\xff\xff\x01\x00", 4), {-1.0f / 32768.0f, 1.0f / 32768.0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(CapturedAudioFormat::floatSamples(c.bytes), c.expected) << c.bytes.toHex().constData();
}

TEST(CapturedAudioFormat, WAVImageHasTheStandardHeaderBeforeTheUnchangedPCM) {
    const QByteArray pcm(3200, '\x5a');
    const QByteArray wav = CapturedAudioFormat::writeWAVHeader(pcm, 16000, 1);
    ASSERT_EQ(wav.size(), 3244);
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(u32(4), 3236u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(u32(40), 3200u);
    EXPECT_EQ(wav.mid(44), pcm);

    const QByteArray empty = CapturedAudioFormat::writeWAVHeader({}, 16000, 1);
    ASSERT_EQ(empty.size(), 44);
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 4), 36u);
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 40), 0u);

    const QByteArray stereo = CapturedAudioFormat::writeWAVHeader({}, 44100, 2);
    EXPECT_EQ(qFromLittleEndian<quint32>(stereo.constData() + 28), 176400u);
    EXPECT_EQ(qFromLittleEndian<quint16>(stereo.constData() + 32), 4u);
}
