#pragma once

#include "audio/MeetingAudioBuffer.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace mb {

// The unfinished session recordings the menu offers to transcribe or discard.
// Each setter notifies only on change. Main thread only.
class SpillRecoveryModel : public QObject {
    Q_OBJECT
public:
    using Spill = MeetingAudioBuffer::OrphanedSpill;

    explicit SpillRecoveryModel(QObject* parent = nullptr) : QObject(parent) {}

    const QList<Spill>& spills() const { return spills_; }
    void setSpills(QList<Spill> spills) {
        if (spills_ == spills) return;
        spills_ = std::move(spills);
        Q_EMIT spillsChanged();
    }
    // The spill being recovered now.
    const std::optional<Spill>& inFlight() const { return inFlight_; }
    void setInFlight(std::optional<Spill> spill) {
        if (inFlight_ == spill) return;
        inFlight_ = std::move(spill);
        Q_EMIT inFlightChanged();
    }
    bool hasInFlight() const { return inFlight_.has_value(); }
    const std::optional<QString>& lastFailureMessage() const { return lastFailureMessage_; }
    void setLastFailureMessage(std::optional<QString> message) {
        if (lastFailureMessage_ == message) return;
        lastFailureMessage_ = std::move(message);
        Q_EMIT lastFailureMessageChanged();
    }

    // --- The card's texts ---------------------------------------------------------------
    // The spill started last (no side file counts as the distant past); at equal starts the
    // later audio file name, then the earlier in the list. None for an empty list.
    static std::optional<Spill> newestSpill(const QList<Spill>& spills);
    static QString title(const Spill& spill, const QDateTime& now);
    // "earlier" without a start date.
    static QString relativeDateText(const std::optional<QDateTime>& date, const QDateTime& now);
    // "%d sec" below a minute, else "%d min", both rounded halves away from zero.
    static QString durationText(double seconds);
    // "+%d more" for the spills beyond the first; none below two.
    static std::optional<QString> moreCountLabel(qsizetype count);
    // The rate the spill's samples are read at: its side file's, or 16000 without one or
    // when the stored rate is not one a recording can have (a damaged side file must not
    // turn an hour into a million cuts or into no audio at all).
    static qint64 sampleRate(const Spill& spill);
    static constexpr qint64 defaultSampleRate = 16000;
    static constexpr qint64 lowestSampleRate = 8000;
    static constexpr qint64 highestSampleRate = 384000;
    // Seconds of audio the spill holds at that rate.
    static double audioSeconds(const Spill& spill);

Q_SIGNALS:
    void spillsChanged();
    void inFlightChanged();
    void lastFailureMessageChanged();

private:
    QList<Spill> spills_;
    std::optional<Spill> inFlight_;
    std::optional<QString> lastFailureMessage_;
};

}  // namespace mb
