#pragma once

#include <QString>

namespace mb {

// What asked a running capture to stop.
enum class CaptureStopTrigger { talkKeyRelease, vadSilence, quickCap, audioDeviceLost };

// "talkKeyRelease", "vadSilence", "quickCap", "audioDeviceLost".
QString rawValue(CaptureStopTrigger trigger);

}  // namespace mb
