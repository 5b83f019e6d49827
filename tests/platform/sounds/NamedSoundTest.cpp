#include "platform/audioengine/PulseAudioEngine.h"
#include "platform/sounds/NamedSound.h"
#include "support/TestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QDir>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace mb;
using namespace mb::test;

TEST(NamedSound, OurCuesComeFirstThenTheDesktopsSoundTheme) {
    EXPECT_EQ(NamedSound::locate("Tink"), QUrl("qrc:/sounds/Tink.wav"));
    EXPECT_EQ(NamedSound::locate("Pop"), QUrl("qrc:/sounds/Pop.wav"));
    EXPECT_FALSE(NamedSound::locate("Ding"));

    // The test home's data folder is the first place the theme is looked for.
    const QString dir = testHome() + "/data/sounds/freedesktop/stereo";
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile::copy(":/sounds/Pop.wav", dir + "/Ding.wav");
    EXPECT_EQ(NamedSound::locate("Ding"), QUrl::fromLocalFile(dir + "/Ding.wav"));
    EXPECT_TRUE(NamedSound::named("Ding"));

    for (const char* bad : {"", "../stereo/Ding", ".hidden", "Nope"}) EXPECT_FALSE(NamedSound::named(bad)) << bad;
}

TEST(NamedSound, TinkIsHeardOnTheSoundServerAtTheVolumeItWasGiven) {
    MB_REQUIRE_SOUND_SERVER();
    SoundServer::Turn turn;
    ASSERT_TRUE(SoundServer::ensureMicrophone());
    PulseAudioEngine engine;
    std::mutex mutex;
    std::vector<float> heard;
    engine.installTap(4096, [&](const AudioInputBuffer& b) {
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), b.channel0, b.channel0 + b.frameLength);
    });
    ASSERT_FALSE(engine.start());
    QTest::qWait(200);

    for (const double volume : {1.0, 0.35}) {
        {
            std::lock_guard lock(mutex);
            heard.clear();
        }
        auto sound = NamedSound::named("Tink");
        ASSERT_TRUE(sound);
        sound->setVolume(volume);
        sound->play();
        QTest::qWait(1200);
        std::lock_guard lock(mutex);
        float peak = 0;
        for (float s : heard) peak = std::max(peak, std::abs(s));
        EXPECT_NEAR(peak, 0.67 * volume, 0.67 * volume * 0.25) << "volume " << volume;  // the file peaks at 0.67
    }
    engine.stop();
}
