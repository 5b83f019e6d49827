#include "settings/SoundFeedback.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace mb;

namespace {

struct Played {
    QStringList looked;
    QList<double> volumes;
    int plays = 0;
};

class RecordingSound final : public NamedSound {
public:
    explicit RecordingSound(Played& p) : p_(p) {}
    void setVolume(double v) override { p_.volumes << v; }
    void play() override { ++p_.plays; }

private:
    Played& p_;
};

class SoundFeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::setRevealPrivate(true);
        saved_ = SoundFeedback::lookUp();
        SoundFeedback::lookUp() = [this](const QString& name) -> std::unique_ptr<NamedSound> {
            played.looked << name;
            if (name == "Missing") return nullptr;
            return std::make_unique<RecordingSound>(played);
        };
    }
    void TearDown() override {
        SoundFeedback::lookUp() = saved_;
        Logging::setRevealPrivate(false);
    }
    QStringList lines() const {
        QStringList out;
        for (const auto& e : logs.entries("audio")) out << e.message;
        return out;
    }

    Played played;
    test::LogCapture logs;
    std::function<std::unique_ptr<NamedSound>(const QString&)> saved_;
};

}  // namespace

TEST_F(SoundFeedbackTest, EachCuePlaysItsSoundAtTheFixedVolumeAndLogsHowLongItTook) {
    SoundFeedback::playStart(true);
    SoundFeedback::playStop(true);
    EXPECT_EQ(played.looked, (QStringList{"Tink", "Pop"}));
    EXPECT_EQ(played.volumes, (QList<double>{0.35, 0.35}));
    EXPECT_EQ(played.plays, 2);
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 2);
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^🔊 SoundFeedback\\.playStart\\(\\) done in \\d+\\.\\dms$")).match(l[0]).hasMatch()) << l[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^🔊 SoundFeedback\\.playStop\\(\\) done in \\d+\\.\\dms$")).match(l[1]).hasMatch()) << l[1].toStdString();
}

TEST_F(SoundFeedbackTest, WithTheSettingOffNothingIsLookedUpAndOnlyTheSkipIsLogged) {
    SoundFeedback::playStart(false);
    SoundFeedback::playStop(false);
    EXPECT_TRUE(played.looked.isEmpty());
    EXPECT_EQ(lines(), (QStringList{QString::fromUtf8("🔊 SoundFeedback.playStart() skipped — disabled"),
                                    QString::fromUtf8("🔊 SoundFeedback.playStop() skipped — disabled")}));
    for (const auto& e : logs.entries("audio")) EXPECT_EQ(e.level, LogLevel::debug);
}

TEST_F(SoundFeedbackTest, AnUnknownSoundLogsTheErrorPlaysNothingAndStillLogsTheTime) {
    SoundFeedback::play(true, "Missing", "🔊 SoundFeedback.playStart() done in {}ms", "unused");
    EXPECT_EQ(played.plays, 0);
    const auto entries = logs.entries("audio");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].message, QString::fromUtf8("🔊 SoundFeedback: system sound 'Missing' not found"));
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_TRUE(entries[1].message.startsWith(QString::fromUtf8("🔊 SoundFeedback.playStart() done in ")));
}

TEST(SoundFeedbackSounds, BothCuesShipWithTheProgram) {
    EXPECT_TRUE(NamedSound::named(SoundFeedback::startSoundName));
    EXPECT_TRUE(NamedSound::named(SoundFeedback::stopSoundName));
}
