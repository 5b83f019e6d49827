#include "sessions/MeetingSessionPhaseTimeline.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

constexpr MeetingSessionPhaseTimeline::Phase allPhases[] = {
    MeetingSessionPhaseTimeline::Phase::ingestDrained,   MeetingSessionPhaseTimeline::Phase::transcript,
    MeetingSessionPhaseTimeline::Phase::speakers,        MeetingSessionPhaseTimeline::Phase::persisted,
    MeetingSessionPhaseTimeline::Phase::resultRequested, MeetingSessionPhaseTimeline::Phase::notesStarted,
    MeetingSessionPhaseTimeline::Phase::notesFinished,
};

}  // namespace

void MeetingSessionPhaseTimeline::mark(Phase phase, TimePoint at) {
    if (std::any_of(marks_.begin(), marks_.end(), [phase](const Mark& m) { return m.phase == phase; })) return;
    marks_.push_back({phase, at});
}

QString MeetingSessionPhaseTimeline::summary() const {
    QStringList parts{QStringLiteral("⏱ session timeline")};
    if (audioSeconds) parts << QStringLiteral("audio=%1s").arg(*audioSeconds, 0, 'f', 1);
    if (pendingSTTSeconds) parts << QStringLiteral("pendingSTT=%1s").arg(*pendingSTTSeconds, 0, 'f', 1);
    for (const Mark& m : marks_) {
        // Whole milliseconds, halves away from zero; a mark before the stop comes out negative.
        const double ms = std::chrono::duration<double, std::milli>(m.at - stoppedAt_).count();
        const qint64 rounded = qint64(std::round(ms));
        parts << QStringLiteral("%1=%2ms").arg(phaseRawValue(m.phase)).arg(rounded);
    }
    return parts.join(QLatin1Char(' '));
}

QString MeetingSessionPhaseTimeline::phaseRawValue(Phase phase) {
    switch (phase) {
    case Phase::ingestDrained: return QStringLiteral("ingestDrained");
    case Phase::transcript: return QStringLiteral("transcript");
    case Phase::speakers: return QStringLiteral("speakers");
    case Phase::persisted: return QStringLiteral("persisted");
    case Phase::resultRequested: return QStringLiteral("resultRequested");
    case Phase::notesStarted: return QStringLiteral("notesStarted");
    case Phase::notesFinished: return QStringLiteral("notesFinished");
    }
    return {};
}

MeetingSessionPhaseTimeline::TimePoint MeetingSessionPhaseTimeline::timePoint(const QDateTime& at) {
    return TimePoint(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

std::optional<MeetingSessionPhaseTimeline::Phase> MeetingSessionPhaseTimeline::phaseFromRawValue(const QString& raw) {
    for (Phase p : allPhases)
        if (phaseRawValue(p) == raw) return p;
    return std::nullopt;
}

}  // namespace mb
