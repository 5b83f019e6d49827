#pragma once

#include <QString>

namespace mb {

// Why a capture is asked to stop.
enum class CaptureStopTrigger { talkKeyRelease, vadSilence, quickCap, audioDeviceLost };

inline QString captureStopTriggerName(CaptureStopTrigger trigger) {
    switch (trigger) {
    case CaptureStopTrigger::talkKeyRelease: return QStringLiteral("talkKeyRelease");
    case CaptureStopTrigger::vadSilence: return QStringLiteral("vadSilence");
    case CaptureStopTrigger::quickCap: return QStringLiteral("quickCap");
    case CaptureStopTrigger::audioDeviceLost: return QStringLiteral("audioDeviceLost");
    }
    return {};
}

}  // namespace mb
