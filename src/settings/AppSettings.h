#pragma once

#include "audio/RecordingMode.h"
#include "platform/defaults/UserDefaults.h"

#include <QObject>
#include <QStringList>

namespace mb {

// The user's settings over the user-defaults store.
// Main thread only.
class AppSettings : public QObject {
    Q_OBJECT
public:
    explicit AppSettings(UserDefaults& defaults, QStringList launchArguments = {}, QObject* parent = nullptr);

    UserDefaults& defaults() const { return defaults_; }

    // The capture mode of the last run, under "lastRecordingMode" ("talk" or "meeting").
    RecordingMode lastRecordingMode() const;
    void setLastRecordingMode(RecordingMode mode);

private:
    UserDefaults& defaults_;
    QStringList launchArguments_;
};

}  // namespace mb
