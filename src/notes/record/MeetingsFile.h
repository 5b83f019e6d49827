#pragma once

#include "notes/record/Meeting.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace mb::MeetingsFile {

// The bytes of "meetings.json": one compact array of records, in list order. A number that
// is not finite cannot be JSON and is written as 0 (logged), so one such record never makes
// the whole file unwritable.
QByteArray encode(const QList<Meeting>& meetings);
// The same bytes in pieces of about pieceSize, each handed to put as soon as it is made, so
// that a large file is written while it is encoded and never held whole; a list of more than
// a piece is encoded by up to four threads, a few pieces ahead of put. False once put
// refuses a piece (nothing more is handed to it).
bool encodeInPieces(const QList<Meeting>& meetings, const std::function<bool(QByteArrayView piece)>& put,
                    qsizetype pieceSize = 1 << 20);

// Told of each stretch of the bytes once the reading in parts is done with it, in no set
// order, so that a caller reading a mapped file can let its pages go.
using ReadStretch = std::function<void(QByteArrayView read)>;

// All or nothing: bytes that are not strict JSON, or a record that lacks a required key,
// repeats a key or holds a value of the wrong kind (an unreadable date or id included), give
// none, with the reason in error. A null reads as absent; an unknown key is ignored.
std::optional<QList<Meeting>> decode(const QByteArray& json, QString& error);
// decode(), telling read of each stretch the reading in parts is done with. Where the parts
// do not read, the whole is read again after read has been told of them, for the reason.
std::optional<QList<Meeting>> decodeTelling(const QByteArray& json, QString& error, const ReadStretch& read);
// The whole file read as one document, which decode() falls back on and must agree with.
std::optional<QList<Meeting>> decodeInGeneral(const QByteArray& json, QString& error);
// One part for a small file; parts of about half a megabyte for a large one.
int defaultParts(qsizetype bytes);
// A large file cut into parts at sessions' starts, each read as a list of its own on up to
// four threads, one processor left to the main thread: none where any part does not read.
std::optional<QList<Meeting>> decodeInParts(const QByteArray& json, int parts, const ReadStretch& read = {});
inline std::optional<QList<Meeting>> decodeInParts(const QByteArray& json) {
    return decodeInParts(json, defaultParts(json.size()));
}

// Dates as stored: "2026-01-14T10:22:33Z", UTC, whole seconds.
QString dateText(const QDateTime& date);
// The internet date-time form with whole seconds ("Z" or "±hh:mm"); none for anything else.
std::optional<QDateTime> parseDate(QStringView text);

}  // namespace mb::MeetingsFile
