#pragma once

#include "platform/audiodevices/AudioDeviceSystem.h"

#include <QString>

namespace mb {

// One input device as the pickers show it. Identified by id; equal when all fields are.
struct AudioInputDevice {
    AudioDeviceID id = 0;  // valid while the device is attached
    QString uid;           // persistent; empty when the device has none
    QString name;          // "Unknown Device" when it cannot be read
    bool isIPhone = false; // a phone used as a microphone

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

}  // namespace mb
