#pragma once

#include "history/Recording.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mb {

// Time stamps as the exports write them: UTC, whole seconds, "Z" (2025-03-01T14:05:09Z).
// One per export, shared by its rows.
class RecordingExportTimestamps {
public:
    QString format(const QDateTime& date) const;
};

// The recordings as a CSV table: the 14-column header, one row each in list order, lines
// separated by CR LF with none after the last. Cannot fail.
QString exportRecordingsCSV(const QList<Recording>& recordings);
// The recordings as one pretty-printed JSON array with sorted keys; none (with the reason
// in error) when a value cannot be written as JSON.
std::optional<QString> exportRecordingsJSON(const QList<Recording>& recordings, QString* error = nullptr);

// One CSV line, no line end.
QString recordingCSVRow(const Recording& recording, const RecordingExportTimestamps& timestamps);
QJsonObject recordingJSONObject(const Recording& recording, const RecordingExportTimestamps& timestamps);

// A text ready for one CSV cell: a leading = + - @ TAB or CR is disarmed with "'" and the
// cell quoted; a comma, quote or line break quotes it; quotes inside are doubled.
QString csvEscape(const QString& text);

}  // namespace mb
