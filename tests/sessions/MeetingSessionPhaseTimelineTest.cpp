/*
 * Checks the one-line summary that measures each phase from the moment a session stopped, and the
 * text names of the phases. Each row of the table fills a fresh timeline around a fixed stop
 * instant, replays its marks in order and compares the whole line.
 */
#include "sessions/MeetingSessionPhaseTimeline.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using Phase = MeetingSessionPhaseTimeline::Phase;
using namespace std::chrono;

const MeetingSessionPhaseTimeline::TimePoint stop = MeetingSessionPhaseTimeline::TimePoint(seconds(1'800'000'000));

// The cast is needed because fractional milliseconds do not convert to the clock's whole ticks by
// themselves. Those ticks are finer than a millisecond, so 12.4 and 12.6 reach the timeline as
// different times and the rounding is left to it.
MeetingSessionPhaseTimeline::TimePoint after(double ms) {
    return stop + duration_cast<system_clock::duration>(duration<double, std::milli>(ms));
}

TEST(MeetingSessionPhaseTimeline, RendersValuesAndMarksInMarkingOrder) {
    struct Case {
        const char* name;
        std::optional<double> audio;
        std::optional<double> pending;
        std::vector<std::pair<Phase, double>> marks;
        const char* line;
    };
    // In the rounding row speakers at 12.5 comes after transcript at 12.6, so the order is that of
    // marking, not of time. An absent value leaves its field out, while 0.0 is printed. A repeated
    // transcript keeps its first time, 5, and its first place.
    const Case cases[] = {
        {"empty", {}, {}, {}, "⏱ session timeline"},
        {"documented example", 754.2, 3.1, {{Phase::ingestDrained, 12}, {Phase::transcript, 2841}},
         "⏱ session timeline audio=754.2s pendingSTT=3.1s ingestDrained=12ms transcript=2841ms"},
        {"rounding", {}, {}, {{Phase::ingestDrained, 12.4}, {Phase::transcript, 12.6}, {Phase::speakers, 12.5}},
         "⏱ session timeline ingestDrained=12ms transcript=13ms speakers=13ms"},
        {"before the stop, halves away from zero", {}, {}, {{Phase::persisted, -2.5}, {Phase::speakers, -0.4}},
         "⏱ session timeline persisted=-3ms speakers=0ms"},
        {"first mark wins", 0.0, {}, {{Phase::transcript, 5}, {Phase::notesStarted, 9}, {Phase::transcript, 700}},
         "⏱ session timeline audio=0.0s transcript=5ms notesStarted=9ms"},
        {"only pending", {}, 0.04, {{Phase::notesFinished, 61000}},
         "⏱ session timeline pendingSTT=0.0s notesFinished=61000ms"},
    };
    for (const Case& c : cases) {
        MeetingSessionPhaseTimeline t(stop);
        t.audioSeconds = c.audio;
        t.pendingSTTSeconds = c.pending;
        for (const auto& [phase, ms] : c.marks) t.mark(phase, after(ms));
        EXPECT_EQ(t.summary(), QString::fromUtf8(c.line)) << c.name;
    }
}

TEST(MeetingSessionPhaseTimeline, PhaseNamesRoundTripAndNothingElseParses) {
    const Phase all[] = {Phase::ingestDrained, Phase::transcript,    Phase::speakers,     Phase::persisted,
                         Phase::resultRequested, Phase::notesStarted, Phase::notesFinished};
    const char* names[] = {"ingestDrained", "transcript", "speakers", "persisted",
                           "resultRequested", "notesStarted", "notesFinished"};
    // The two arrays are paired by index, so a new phase needs an entry in both and a higher bound
    // here.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(MeetingSessionPhaseTimeline::phaseRawValue(all[i]), QString::fromLatin1(names[i]));
        EXPECT_EQ(MeetingSessionPhaseTimeline::phaseFromRawValue(QString::fromLatin1(names[i])), all[i]);
    }
    for (const char* other : {"", "Transcript", "transcript ", "notes", "speakers=1"})
        EXPECT_EQ(MeetingSessionPhaseTimeline::phaseFromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
}

}  // namespace
}  // namespace mb
