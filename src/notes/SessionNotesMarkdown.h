#pragma once

#include "session_window/content/SessionResultContent.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace mb {

// The session notes as one Markdown document, for the auto-save and the two export actions.
// Special characters of the notes are escaped so the file renders as the notes read. Pure.
namespace SessionNotesMarkdown {

// The speaker-attributed transcript when there is one, else the plain one.
QString make(const SessionResultContent& content, const QTimeZone& timeZone);

QString render(const QDateTime& recordedAt, const QString& summary, const QStringList& notes,
               const QStringList& actionItems, const QStringList& keyTerms, const QStringList& attendees,
               const QString& transcript, double durationSeconds, bool degradedToRaw, const QTimeZone& timeZone);

// "2026-01-14" of the date in that zone, ASCII digits.
QString dateStamp(const QDateTime& date, const QTimeZone& timeZone);
// "2026-01-14 09:05", 24-hour clock.
QString dateTimeText(const QDateTime& date, const QTimeZone& timeZone);
// "m:ss" under an hour, else "h:mm:ss"; rounded to whole seconds, negative or not finite as 0.
QString durationText(double seconds);
// "Session Notes – " and the date stamp, translated.
QString title(const QDateTime& date, const QTimeZone& timeZone);

// Backslash before \ ` * _ [ ] (backslashes first).
QString escapeInline(const QString& text);
// A backslash that keeps a line from starting a heading, quote, list, fence or numbered item.
QString escapeLineStart(const QString& line);
// The trimmed text with each line's start escaped; the fallback when it is blank.
QString escapeBlock(const QString& text, const QString& fallback);
// The lines trimmed, blank ones dropped, joined with one space.
QString singleLine(const QString& text);

}  // namespace SessionNotesMarkdown
}  // namespace mb
