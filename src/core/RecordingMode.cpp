/*
 * Turns a capture mode into text and back; reading cannot fail, because unrecognised text, even
 * empty, becomes talk.
 */
#include "core/RecordingMode.h"

namespace mb {

QString recordingModeRawValue(RecordingMode mode) {
    return mode == RecordingMode::meeting ? QStringLiteral("meeting") : QStringLiteral("talk");
}

RecordingMode recordingModeFromRawValue(const QString& raw) {
    return raw == QLatin1String("meeting") ? RecordingMode::meeting : RecordingMode::talk;
}

}  // namespace mb
