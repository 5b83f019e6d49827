#pragma once

#include <QString>

namespace mb {

// The kind of capture: a short dictation or a long session.
enum class RecordingMode { talk, meeting };

QString recordingModeRawValue(RecordingMode mode);
// "meeting" gives meeting; any other text gives talk.
RecordingMode recordingModeFromRawValue(const QString& raw);

}  // namespace mb
