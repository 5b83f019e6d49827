#include "sessions/SpillRecoveryModel.h"

#include "platform/text/RelativeDateText.h"

#include <QFileInfo>

#include <cmath>

namespace mb {

namespace {

// Halves away from zero; a negative value or one that is not a number counts as 0.
qint64 roundedNonNegative(double value) {
    if (!std::isfinite(value)) return 0;
    const double r = std::round(value);
    return r < 0 ? 0 : qint64(r);
}

}  // namespace

std::optional<SpillRecoveryModel::Spill> SpillRecoveryModel::newestSpill(const QList<Spill>& spills) {
    std::optional<Spill> newest;
    for (const Spill& s : spills) {
        if (!newest) {
            newest = s;
            continue;
        }
        const QDateTime a = s.metadata ? s.metadata->startedAt : QDateTime();
        const QDateTime b = newest->metadata ? newest->metadata->startedAt : QDateTime();
        // An invalid date (no side file) sorts before every real one.
        const bool later = (a.isValid() && (!b.isValid() || a > b));
        const bool same = a.isValid() == b.isValid() && (!a.isValid() || a == b);
        if (later || (same && QFileInfo(s.audioURL).fileName() > QFileInfo(newest->audioURL).fileName())) newest = s;
    }
    return newest;
}

qint64 SpillRecoveryModel::sampleRate(const Spill& spill) {
    if (!spill.metadata) return defaultSampleRate;
    const qint64 rate = spill.metadata->sampleRate;
    return rate >= lowestSampleRate && rate <= highestSampleRate ? rate : defaultSampleRate;
}

double SpillRecoveryModel::audioSeconds(const Spill& spill) {
    return double(spill.byteCount / 2) / double(sampleRate(spill));  // whole 16-bit samples
}

QString SpillRecoveryModel::title(const Spill& spill, const QDateTime& now) {
    const QString format = spill.metadata && spill.metadata->failureReason
                               ? tr("Recording kept after a failed transcription — %1 (%2)")
                               : tr("Unfinished recording from %1 (%2)");
    const std::optional<QDateTime> started =
        spill.metadata ? std::optional<QDateTime>(spill.metadata->startedAt) : std::nullopt;
    return format.arg(relativeDateText(started, now), durationText(audioSeconds(spill)));
}

QString SpillRecoveryModel::relativeDateText(const std::optional<QDateTime>& date, const QDateTime& now) {
    if (!date || !date->isValid()) return tr("earlier");
    return ::mb::relativeDateText(*date, now);
}

QString SpillRecoveryModel::durationText(double seconds) {
    const qint64 r = roundedNonNegative(seconds);
    if (r < 60) return tr("%1 sec").arg(r);
    return tr("%1 min").arg(qint64(std::round(double(r) / 60.0)));
}

std::optional<QString> SpillRecoveryModel::moreCountLabel(qsizetype count) {
    if (count < 2) return std::nullopt;
    return tr("+%1 more").arg(qint64(count - 1));
}

}  // namespace mb
