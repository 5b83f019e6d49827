#include "audio/LegacyPercentileCriterion.h"
#include "audio/MinimumStatisticsCriterion.h"
#include "audio/VADDetector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace mb;

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 4096;  // what the input tap asks for
constexpr double kFrameSeconds = double(kFrame) / kRate;

// Synthetic input: background noise, speech-like syllables over it, or digital silence.
enum class Sound { noise, speech, zeros };
struct Stretch {
    Sound sound;
    double seconds;
};

struct Signal {
    std::vector<float> levels;  // one per 4096-sample input buffer
    double lastVoiced = 0;      // seconds: where the last syllable ended
};

Signal makeSignal(const std::vector<Stretch>& stretches) {
    Signal out;
    std::vector<float> samples;
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f) * 0.0017f;  // RMS about 0.001
    };
    // Running speech: phrases of four 200 ms syllables of varying loudness with 50 ms between
    // them, and a 400 ms breath after each phrase.
    const float loudness[] = {0.1f, 0.25f, 0.15f, 0.2f};
    for (const Stretch& s : stretches) {
        const auto n = std::size_t(s.seconds * kRate);
        const double begin = double(samples.size()) / kRate;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            float v = 0;
            if (s.sound == Sound::noise) v = noise();
            if (s.sound == Sound::speech) {
                const double inPhrase = std::fmod(t, 1.4);
                const int syllable = int(inPhrase / 0.25);
                const bool voiced = syllable < 4 && std::fmod(inPhrase, 0.25) < 0.2;
                v = noise();
                if (voiced) {
                    v += loudness[syllable] * float(std::sin(2 * M_PI * 220 * t));
                    out.lastVoiced = begin + t + 1.0 / kRate;
                }
            }
            samples.push_back(v);
        }
    }
    for (std::size_t b = 0; b + kFrame <= samples.size(); b += kFrame) {
        double sum = 0;
        for (int i = 0; i < kFrame; ++i) sum += double(samples[b + i]) * samples[b + i];
        out.levels.push_back(float(std::sqrt(sum / kFrame)));
    }
    return out;
}

std::vector<float> frameLevels(const std::vector<Stretch>& stretches) { return makeSignal(stretches).levels; }

double framesToSeconds(std::size_t frames) { return double(frames) * kFrameSeconds; }

struct Event {
    std::size_t frame;  // index of the frame that fired, from 0
    bool autoStop;
    VADDetector::BoundaryReason reason;
};

class Recorder {
public:
    std::vector<Event> events;
    std::size_t frame = 0;

    VADDetector::Profile talk(double silenceSeconds, float sensitivity = 4.0f) {
        return VADDetector::Profile::talk(
            VADDetector::Profile::AutoStop{sensitivity, silenceSeconds, [this] { events.push_back({frame, true, {}}); }});
    }
    VADDetector::Profile meeting(float sensitivity = 4.0f) {
        return VADDetector::Profile::meeting(VADDetector::Profile::Chunking{
            sensitivity, 2.5, 25.0, [this](VADDetector::BoundaryReason r) { events.push_back({frame, false, r}); }});
    }
    void feed(VADDetector& vad, const std::vector<float>& levels) {
        for (float level : levels) {
            vad.process(level, kFrameSeconds);
            ++frame;
        }
    }
};

VADDetector makeDetector() { return VADDetector(std::make_unique<LegacyPercentileCriterion>()); }

}  // namespace

TEST(VADDetector, DurationsBecomeFrameCounts) {
    struct Case { double seconds; double frameSeconds; int frames; };
    const Case cases[] = {
        {2.5, kFrameSeconds, 30},   {25.0, kFrameSeconds, 293}, {8.0, kFrameSeconds, 94},
        {3 * kFrameSeconds, kFrameSeconds, 3},  // an exact multiple is not rounded up by float noise
        {0.001, kFrameSeconds, 1},  {0, kFrameSeconds, 0},      {-1, kFrameSeconds, 0},
        {2.5, 0, 0},                {std::nan(""), kFrameSeconds, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VADDetector::frameCount(c.seconds, c.frameSeconds), c.frames) << c.seconds << " s";
}

TEST(VADDetector, SensitivitySettingMapsToMultiplier) {
    const std::pair<int, float> cases[] = {{0, 2.5f}, {1, 4.0f}, {2, 6.0f}, {3, 4.0f}, {-1, 4.0f}};
    for (auto [setting, multiplier] : cases) EXPECT_EQ(VADDetector::sensitivity(setting), multiplier) << setting;
}

TEST(VADDetector, DictationAutoStop) {
    struct Case {
        const char* name;
        std::vector<Stretch> signal;
        bool autoStop;
        double silenceSeconds;
        int expectedEvents;
        double needed;  // seconds of silence after the last syllable (or from the start without speech)
    };
    const Case cases[] = {
        {"silence after speech stops after the silence length", {{Sound::noise, 1}, {Sound::speech, 3}, {Sound::noise, 4}},
         true, 1.5, 1, 1.5},
        {"no speech at all waits for the 8 s initial silence", {{Sound::noise, 12}}, true, 1.5, 1, 8.0},
        {"a silence length above 8 s rules before speech too", {{Sound::noise, 14}}, true, 10.0, 1, 10.0},
        {"speech begun during the warm-up is recognised", {{Sound::noise, 0.3}, {Sound::speech, 1.0}, {Sound::noise, 3}},
         true, 1.0, 1, 1.0},
        {"a pause shorter than the silence length stops nothing",
         {{Sound::noise, 1}, {Sound::speech, 2}, {Sound::noise, 0.8}, {Sound::speech, 2}}, true, 1.5, 0, 0},
        {"a second long silence does not fire again",
         {{Sound::noise, 1}, {Sound::speech, 2}, {Sound::noise, 3}, {Sound::speech, 2}, {Sound::noise, 3}}, true, 1.5, 1, 1.5},
        {"without auto-stop nothing fires", {{Sound::noise, 1}, {Sound::speech, 2}, {Sound::noise, 12}}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VADDetector vad = makeDetector();
        Recorder rec;
        vad.setProfile(c.autoStop ? rec.talk(c.silenceSeconds) : VADDetector::Profile::talk());
        vad.reset();
        std::vector<Stretch> firstPart;
        for (const Stretch& s : c.signal) {
            firstPart.push_back(s);
            if (s.sound == Sound::speech) break;
        }
        const Signal signal = makeSignal(c.signal);
        // Silence is measured from the end of the first speech stretch's last syllable.
        const double silenceFrom = makeSignal(firstPart).lastVoiced;
        rec.feed(vad, signal.levels);
        ASSERT_EQ(int(rec.events.size()), c.expectedEvents);
        if (c.expectedEvents == 0) continue;
        EXPECT_TRUE(rec.events[0].autoStop);
        const double at = framesToSeconds(rec.events[0].frame + 1);
        EXPECT_GE(at, silenceFrom + c.needed);
        // Within the warm-up (before any speech) or two frames of the silence length.
        EXPECT_LE(at, silenceFrom + c.needed + (silenceFrom == 0 ? 1.4 : 2 * kFrameSeconds));
    }
}

TEST(VADDetector, ResetRearmsTheAutoStop) {
    VADDetector vad = makeDetector();
    Recorder rec;
    vad.setProfile(rec.talk(1.0));
    const auto take = frameLevels({{Sound::noise, 1}, {Sound::speech, 2}, {Sound::noise, 2}});
    vad.reset();
    rec.feed(vad, take);
    vad.reset();
    rec.feed(vad, take);
    ASSERT_EQ(rec.events.size(), 2u);
}

TEST(VADDetector, SessionBoundaries) {
    struct Case {
        const char* name;
        std::vector<Stretch> signal;
        std::vector<VADDetector::BoundaryReason> reasons;
    };
    using R = VADDetector::BoundaryReason;
    const Case cases[] = {
        {"a 3 s pause is one silence boundary", {{Sound::noise, 1}, {Sound::speech, 5}, {Sound::noise, 3}, {Sound::speech, 5}},
         {R::silence}},
        {"a long silence gives a boundary every 2.5 s", {{Sound::noise, 1}, {Sound::speech, 3}, {Sound::noise, 8.2}},
         {R::silence, R::silence, R::silence}},
        {"a short pause is no boundary", {{Sound::noise, 1}, {Sound::speech, 5}, {Sound::noise, 1.5}, {Sound::speech, 5}}, {}},
        {"speech without a pause is capped", {{Sound::speech, 30}}, {R::maxDuration}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VADDetector vad = makeDetector();
        Recorder rec;
        vad.setProfile(rec.meeting());
        rec.feed(vad, frameLevels(c.signal));
        ASSERT_EQ(rec.events.size(), c.reasons.size());
        for (std::size_t i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(rec.events[i].reason, c.reasons[i]) << i;
    }
}

TEST(VADDetector, SessionBoundaryTimes) {
    VADDetector vad = makeDetector();
    Recorder rec;
    vad.setProfile(rec.meeting());
    rec.feed(vad, frameLevels({{Sound::speech, 30}}));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].frame + 1, 293u);  // 25 s of 85.3 ms frames, counted from the profile

    VADDetector paused = makeDetector();
    Recorder rec2;
    paused.setProfile(rec2.meeting());
    const Signal signal = makeSignal({{Sound::noise, 1}, {Sound::speech, 5}, {Sound::noise, 4}});
    rec2.feed(paused, signal.levels);
    ASSERT_EQ(rec2.events.size(), 1u);
    const double at = framesToSeconds(rec2.events[0].frame + 1);
    EXPECT_GE(at, signal.lastVoiced + 2.5);
    EXPECT_LE(at, signal.lastVoiced + 2.5 + 0.6);  // the smoothed level needs a few frames to fall
}

TEST(VADDetector, SilenceBoundaryRestartsTheLengthCap) {
    VADDetector vad = makeDetector();
    Recorder rec;
    vad.setProfile(rec.meeting());
    // A pause at 20 s: without the restart the cap would fire at 25 s.
    rec.feed(vad, frameLevels({{Sound::speech, 20}, {Sound::noise, 3}, {Sound::speech, 15}}));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].reason, VADDetector::BoundaryReason::silence);
}

TEST(VADDetector, ZeroSilenceLengthMakesEverySilentFrameABoundary) {
    VADDetector vad = makeDetector();
    std::vector<VADDetector::BoundaryReason> reasons;
    vad.setProfile(VADDetector::Profile::meeting({4.0f, 0, 0, [&](VADDetector::BoundaryReason r) { reasons.push_back(r); }}));
    const auto levels = frameLevels({{Sound::noise, 1}, {Sound::speech, 2}, {Sound::noise, 2}});
    for (float l : levels) vad.process(l, kFrameSeconds);
    EXPECT_GT(reasons.size(), 15u);
    for (auto r : reasons) EXPECT_EQ(r, VADDetector::BoundaryReason::silence);
}

TEST(VADDetector, ProfilesSetTheirValuesAndTalkWithoutAutoStopKeepsTheSensitivity) {
    VADDetector vad = makeDetector();
    EXPECT_EQ(vad.sensitivityMultiplier(), 3.0f);
    EXPECT_EQ(vad.silenceSeconds(), 6.0);
    Recorder rec;
    vad.setProfile(rec.meeting(6.0f));
    EXPECT_EQ(vad.sensitivityMultiplier(), 6.0f);
    EXPECT_EQ(vad.silenceSeconds(), 2.5);
    EXPECT_FALSE(vad.hasSilenceCallback());
    vad.setProfile(VADDetector::Profile::talk());
    EXPECT_EQ(vad.sensitivityMultiplier(), 6.0f);
    EXPECT_EQ(vad.silenceSeconds(), 6.0);
    vad.setProfile(rec.talk(2.0, 2.5f));
    EXPECT_TRUE(vad.hasSilenceCallback());
    EXPECT_EQ(vad.sensitivityMultiplier(), 2.5f);
}

TEST(VADDetector, CallbacksRunOutsideTheLock) {
    VADDetector vad = makeDetector();
    int calls = 0;
    // A callback that uses the detector would deadlock if it ran under the detector's lock.
    vad.setProfile(VADDetector::Profile::meeting({4.0f, 2.5, 25.0, [&](VADDetector::BoundaryReason) {
        ++calls;
        EXPECT_EQ(vad.silenceSeconds(), 2.5);
        vad.setProfile(VADDetector::Profile::talk());
    }}));
    for (float l : frameLevels({{Sound::noise, 1}, {Sound::speech, 3}, {Sound::noise, 6}})) vad.process(l, kFrameSeconds);
    EXPECT_EQ(calls, 1);
}

TEST(VADDetector, BrokenLevelsAreIgnoredAndLoggedOnce) {
    test::LogCapture capture;
    enum class Feed { clean, withBrokenLevels, withZeroDurations };
    auto boundaries = [](Feed feed) {
        VADDetector vad = makeDetector();
        std::vector<std::size_t> frames;
        std::size_t frame = 0;
        vad.setProfile(VADDetector::Profile::meeting(
            {4.0f, 2.5, 25.0, [&](VADDetector::BoundaryReason) { frames.push_back(frame); }}));
        int i = 0;
        for (float l : frameLevels({{Sound::noise, 1}, {Sound::speech, 5}, {Sound::noise, 3}, {Sound::speech, 2}})) {
            // A zero duration keeps the duration of the frames before.
            vad.process(l, feed == Feed::withZeroDurations && frame > 0 ? 0.0 : kFrameSeconds);
            if (feed == Feed::withBrokenLevels) {
                const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f};
                vad.process(broken[i++ % 3], kFrameSeconds);
            }
            ++frame;
        }
        return frames;
    };
    const auto clean = boundaries(Feed::clean);
    EXPECT_EQ(clean.size(), 1u);
    EXPECT_EQ(boundaries(Feed::withBrokenLevels), clean);
    EXPECT_EQ(boundaries(Feed::withZeroDurations), clean);
    int lines = 0;
    for (const LogEntry& e : capture.entries(QStringLiteral("audio")))
        if (e.message.contains(QStringLiteral("not a finite non-negative number"))) ++lines;
    EXPECT_EQ(lines, 1);
}

TEST(VADDetector, SummaryLineEveryFiftyFrames) {
    test::LogCapture capture;
    VADDetector vad = makeDetector();
    for (int i = 0; i < 120; ++i) vad.process(0.001f, kFrameSeconds);
    QStringList summaries;
    for (const LogEntry& e : capture.entries(QStringLiteral("audio")))
        if (e.message.startsWith(QStringLiteral("🎤 VAD summary:"))) summaries << e.message;
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_TRUE(summaries[0].startsWith(QStringLiteral("🎤 VAD summary: samples=50, noiseFloor=0.0010, threshold=0.0050, "
                                                       "silentFrames=35/71, rmsRange=0.0010–0.0010")))
        << summaries[0].toStdString();
}

TEST(MinimumStatisticsCriterion, DigitalSilenceClampsTheFloor) {
    MinimumStatisticsCriterion c;
    for (int i = 0; i < 20; ++i) c.evaluate(0.0f, kFrameSeconds, 4.0f);
    EXPECT_FLOAT_EQ(c.noiseFloor(), 6.3095766e-5f);
    EXPECT_NEAR(c.thresholdDB(4.0f), -80.0f, 1e-4);
}

TEST(MinimumStatisticsCriterion, SensitivityShiftsTheThresholdAboveTheFloor) {
    const std::pair<float, float> cases[] = {{2.5f, 3.0f}, {4.0f, 5.0f}, {6.0f, 7.0f}};
    for (auto [sensitivity, above] : cases) {
        MinimumStatisticsCriterion c;
        for (int i = 0; i < 20; ++i) c.evaluate(0.01f, kFrameSeconds, sensitivity);  // a steady -40 dB
        EXPECT_NEAR(c.thresholdDB(sensitivity), -40.0f + above, 1e-3) << sensitivity;
        EXPECT_NEAR(c.speechThreshold(sensitivity), std::pow(10.0f, (-40.0f + above) / 20.0f), 1e-6);
    }
}

TEST(MinimumStatisticsCriterion, WarmsUpForFourteenFramesAfterReset) {
    MinimumStatisticsCriterion c;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 14; ++i) EXPECT_FALSE(c.evaluate(0.01f, kFrameSeconds, 4.0f).has_value());
        EXPECT_TRUE(c.evaluate(0.01f, kFrameSeconds, 4.0f).has_value());
        c.reset();
    }
}

TEST(LegacyPercentileCriterion, ThresholdStaysBetweenItsBounds) {
    LegacyPercentileCriterion loud;
    for (int i = 0; i < 30; ++i) loud.evaluate(0.5f, kFrameSeconds, 4.0f);
    EXPECT_FLOAT_EQ(loud.noiseFloor(), 0.15f);
    EXPECT_FLOAT_EQ(loud.speechThreshold(4.0f), 0.6f);

    LegacyPercentileCriterion quiet;
    for (int i = 0; i < 30; ++i) quiet.evaluate(0.0f, kFrameSeconds, 4.0f);
    EXPECT_FLOAT_EQ(quiet.speechThreshold(4.0f), 0.005f);
}

TEST(LegacyPercentileCriterion, ShortNoiseShortensASilentRun) {
    LegacyPercentileCriterion c;
    std::optional<VADDecision> d;
    for (int i = 0; i < 24; ++i) d = c.evaluate(0.001f, kFrameSeconds, 4.0f);
    ASSERT_TRUE(d && d->silent);
    EXPECT_EQ(d->silentRun, 10);  // decisions start with the 15th frame
    d = c.evaluate(0.2f, kFrameSeconds, 4.0f);
    EXPECT_FALSE(d->silent);
    EXPECT_EQ(d->silentRun, 7);
}
