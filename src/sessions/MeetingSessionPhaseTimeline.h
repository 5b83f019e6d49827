#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace mb {

// When each slow phase of one session stop was first reached, measured from the moment the
// stop began; rendered as one log line once the stop is over. Shared by the stop and the
// notes runs of its window. Main thread only.
class MeetingSessionPhaseTimeline {
public:
    enum class Phase { ingestDrained, transcript, speakers, persisted, resultRequested, notesStarted, notesFinished };

    // Finer than the milliseconds a date holds: the line rounds to whole milliseconds.
    using TimePoint = std::chrono::system_clock::time_point;

    struct Mark {
        Phase phase;
        TimePoint at;
        friend bool operator==(const Mark&, const Mark&) = default;
    };

    explicit MeetingSessionPhaseTimeline(TimePoint stoppedAt) : stoppedAt_(stoppedAt) {}
    explicit MeetingSessionPhaseTimeline(const QDateTime& stoppedAt) : stoppedAt_(timePoint(stoppedAt)) {}

    TimePoint stoppedAt() const { return stoppedAt_; }
    const std::vector<Mark>& marks() const { return marks_; }
    // The first mark of a phase wins; later ones are ignored.
    void mark(Phase phase, TimePoint at);
    void mark(Phase phase, const QDateTime& at) { mark(phase, timePoint(at)); }

    std::optional<double> audioSeconds;
    std::optional<double> pendingSTTSeconds;

    // "⏱ session timeline", the audio and pending seconds when known, then each mark as
    // "<phase>=<ms>ms" in marking order.
    QString summary() const;

    static QString phaseRawValue(Phase phase);
    // Exactly the seven case names; none for any other text.
    static std::optional<Phase> phaseFromRawValue(const QString& raw);
    static TimePoint timePoint(const QDateTime& at);

private:
    TimePoint stoppedAt_;
    std::vector<Mark> marks_;
};

}  // namespace mb
