/*
 * Builds dictations and sessions from a small number and a time, with the remaining values fixed,
 * so that what a test exports or stores can be compared with a stored text. Both builders take
 * their id from the same number, so records that share a list need different numbers.
 */
#pragma once

#include "history/TranscriptionHistory.h"
#include "notes/record/Meeting.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

namespace mb::test {

inline QDateTime at(int hour, int minute = 0, int second = 0) {
    return QDateTime(QDate(2025, 3, 1), QTime(hour, minute, second), QTimeZone::utc());
}

inline QUuid fixedID(int n) {
    // The number fills the last group of the UUID, padded to 12 decimal digits: 1 becomes
    // 000000000001. It must not be negative, as a minus sign does not parse as part of a UUID.
    return QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-%1}").arg(n, 12, 10, QLatin1Char('0')));
}

// A dictation with every optional field absent.
inline TranscriptionHistory::Entry dictation(int n, const QDateTime& when, const QString& text = QStringLiteral("Hello")) {
    TranscriptionHistory::Entry e;
    e.id = fixedID(n);
    e.text = text;
    e.rawText = text;
    e.timestamp = when;
    e.language = QStringLiteral("en");
    e.mode = QStringLiteral("cleanup");
    return e;
}

// A session with the required fields only.
inline Meeting session(int n, const QDateTime& when, const QString& transcript = QStringLiteral("S1: Hi")) {
    Meeting m;
    m.id = fixedID(n);
    m.timestamp = when;
    m.durationSeconds = 61.5;
    m.language = QStringLiteral("en");
    m.fullTranscript = transcript;
    m.summary = QStringLiteral("A summary");
    return m;
}

}  // namespace mb::test
