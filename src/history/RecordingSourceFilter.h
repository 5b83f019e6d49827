#pragma once

#include "history/Recording.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace mb {

// The history list's choice of which recordings to show, in segment order.
enum class RecordingSourceFilter { all, dictations, meetings };

inline constexpr std::array<RecordingSourceFilter, 3> allRecordingSourceFilters{
    RecordingSourceFilter::all, RecordingSourceFilter::dictations, RecordingSourceFilter::meetings};

// "all", "dictations", "meetings".
QString recordingSourceFilterRawValue(RecordingSourceFilter filter);
std::optional<RecordingSourceFilter> recordingSourceFilterFromRawValue(const QString& raw);
// The localised segment text: "All", "Dictations", "Sessions".
QString recordingSourceFilterLabel(RecordingSourceFilter filter);

// The recordings of the source that contain the search text (trimmed of spaces and tabs)
// in a transcript, the result, a note, an action item, an attendee or a speaker name,
// ignoring case and diacritics. Input order kept; never fails.
QList<Recording> filteredRecordings(RecordingSourceFilter filter, const QString& searchText,
                                    const QList<Recording>& recordings);

}  // namespace mb
