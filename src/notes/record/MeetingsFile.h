#pragma once

#include "notes/record/Meeting.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mb::MeetingsFile {

// The bytes of "meetings.json": one compact array of records, in list order. A number that
// is not finite cannot be JSON and is written as 0 (logged), so one such record never makes
// the whole file unwritable.
QByteArray encode(const QList<Meeting>& meetings);

// All or nothing: a record that lacks a required key or holds a value of the wrong kind
// (an unreadable date or id included) gives none, with the reason in error.
std::optional<QList<Meeting>> decode(const QByteArray& json, QString& error);
// The same over a general JSON parse alone. decode() reads the form encode() writes
// straight from the bytes and leaves anything else to this one, which must agree with it.
std::optional<QList<Meeting>> decodeInGeneral(const QByteArray& json, QString& error);

// Dates as stored: "2026-01-14T10:22:33Z", UTC, whole seconds.
QString dateText(const QDateTime& date);
// The internet date-time form with whole seconds ("Z" or "±hh:mm"); none for anything else.
std::optional<QDateTime> parseDate(QStringView text);

}  // namespace mb::MeetingsFile
