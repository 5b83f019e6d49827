#include "settings/AppSettings.h"

namespace mb {

namespace {
const QString lastRecordingModeKey = QStringLiteral("lastRecordingMode");
}

AppSettings::AppSettings(UserDefaults& defaults, QStringList launchArguments, QObject* parent)
    : QObject(parent), defaults_(defaults), launchArguments_(std::move(launchArguments)) {}

RecordingMode AppSettings::lastRecordingMode() const {
    return recordingModeFromRawValue(defaults_.stringValue(lastRecordingModeKey).value_or(QString()));
}

void AppSettings::setLastRecordingMode(RecordingMode mode) {
    defaults_.setString(lastRecordingModeKey, recordingModeRawValue(mode));
}

}  // namespace mb
